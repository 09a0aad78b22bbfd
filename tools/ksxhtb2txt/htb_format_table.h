/* The built-in table of host trace buffer formats and the group names. */
#ifndef KSX_HTB_FORMAT_TABLE_H
#define KSX_HTB_FORMAT_TABLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A format id is 0x70000000 | argument count << 16 | group << 12 | index. */
#define HTB_ID_MARK_MASK 0xfff00000u
#define HTB_ID_MARK 0x70000000u
#define HTB_ID_ARGS(id) (((id) >> 16) & 0xfu)
#define HTB_ID_GROUP(id) (((id) >> 12) & 0xfu)

/* The longest record: id word, two header words and 15 argument words. */
#define HTB_MAX_RECORD_WORDS 18u

typedef struct HTBFormatEntry {
  uint32_t id;
  const char *name;
  const char *format;
  uint32_t argCount;
} HTBFormatEntry;

enum {
  HTB_SF_FIRST = 0x70000000u,
  HTB_SF_CTRL_LOGMODE = 0x70011001u,
  HTB_SF_CTRL_ENABLE_PID = 0x70011002u,
  HTB_SF_CTRL_ENABLE_GROUP = 0x70011003u,
  HTB_SF_CTRL_LOG_LEVEL = 0x70011004u,
  HTB_SF_CTRL_OPMODE = 0x70011005u,
  HTB_SF_CTRL_FWSYNC_SCALE = 0x70051006u,
  HTB_SF_CTRL_FWSYNC_SCALE_RPT = 0x70051007u,
  HTB_SF_CTRL_FWSYNC_MARK = 0x70011008u,
  HTB_SF_CTRL_FWSYNC_MARK_RPT = 0x70011009u,
  HTB_SF_MMU_PAGE_OP_TABLE = 0x70072001u,
  HTB_SF_MMU_PAGE_OP_ALLOC = 0x70042002u,
  HTB_SF_MMU_PAGE_OP_FREE = 0x70042003u,
  HTB_SF_MMU_PAGE_OP_MAP = 0x70042004u,
  HTB_SF_MMU_PAGE_OP_PMRMAP = 0x70042005u,
  HTB_SF_MMU_PAGE_OP_UNMAP = 0x70022006u,
  HTB_SF_SYNC_SERVER_ALLOC = 0x70013001u,
  HTB_SF_SYNC_SERVER_UNREF = 0x70013002u,
  HTB_SF_SYNC_PRIM_OP_CREATE = 0x70043003u,
  HTB_SF_SYNC_PRIM_OP_TAKE = 0x70033004u,
  HTB_SF_SYNC_PRIM_OP_COMPLETE = 0x70013005u,
  HTB_SF_SYNC_PRIM_OP_DESTROY = 0x70013006u,
  HTB_SF_MAIN_KICK_TA = 0x70024001u,
  HTB_SF_MAIN_KICK_3D = 0x70024002u,
  HTB_SF_MAIN_KICK_CDM = 0x70024003u,
  HTB_SF_MAIN_KICK_RTU = 0x70024004u,
  HTB_SF_MAIN_KICK_SHG = 0x70024005u,
  HTB_SF_MAIN_KICK_2D = 0x70024006u,
  HTB_SF_MAIN_KICK_UNCOUNTED = 0x70004007u,
  HTB_SF_MAIN_FWCCB_CMD = 0x70014008u,
  HTB_SF_BRG_BRIDGE_CALL = 0x70035001u,
  HTB_SF_BRG_BRIDGE_CALL_ERR = 0x70045002u,
  HTB_SF_DBG_INTPAIR = 0x70026001u,
  HTB_SF_LAST = 0x700fffffu
};

/* Rows HTB_SF_FIRST to HTB_SF_LAST; the last row is the end sentinel. */
extern const HTBFormatEntry HTBFormatTable[];
extern const size_t HTBFormatTableRows;

extern const char *const HTBGroupNames[];
extern const size_t HTBGroupCount;

#ifdef __cplusplus
}
#endif

#endif
