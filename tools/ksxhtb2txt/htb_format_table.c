/*
 * Binds each record id to its format text and each group number to a name. For example, 0x70051006
 * has 5 in its argument bits and 1 in its group bits, so its row gives the count 5, its text has
 * five conversions, and the name printed before the text is "CTRL".
 */
#include "htb_format_table.h"

/* The enumerator's spelling becomes the name shown in check messages. The count repeats what the
   id already holds, and the integrity check compares both with the number of '%' in the text. */
#define ROW(sym, count, text) {sym, #sym, text, count}

/* New rows go before HTB_SF_LAST, because the check and the plan both leave out the last row. The
   sentinel itself would fail the check: its count is 15 but its text has no conversion.
   HTB_SF_FIRST is an ordinary row that a record can match. */
const HTBFormatEntry HTBFormatTable[] = {
  ROW(HTB_SF_FIRST, 0, "You should not use this string"),
  ROW(HTB_SF_CTRL_LOGMODE, 1, "HTB log mode set to %d (1- all PID, 2 - restricted PID)\n"),
  ROW(HTB_SF_CTRL_ENABLE_PID, 1, "HTB enable logging for PID %d\n"),
  ROW(HTB_SF_CTRL_ENABLE_GROUP, 1, "HTB enable logging groups 0x%08x\n"),
  ROW(HTB_SF_CTRL_LOG_LEVEL, 1, "HTB log level set to %d\n"),
  ROW(HTB_SF_CTRL_OPMODE, 1,
      "HTB operating mode set to %d (1 - droplatest, 2 - drop oldest, 3 - block)\n"),
  ROW(HTB_SF_CTRL_FWSYNC_SCALE, 5, "HTBFWSync OSTS=%08x%08x CRTS=%08x%08x CalcClkSpd=%d\n"),
  ROW(HTB_SF_CTRL_FWSYNC_SCALE_RPT, 5,
      "FW Sync scale info OSTS=%08x%08x CRTS=%08x%08x CalcClkSpd=%d\n"),
  ROW(HTB_SF_CTRL_FWSYNC_MARK, 1, "FW Sync Partition marker: %d\n"),
  ROW(HTB_SF_CTRL_FWSYNC_MARK_RPT, 1, "FW Sync Partition repeat: %d\n"),
  ROW(HTB_SF_MMU_PAGE_OP_TABLE, 7,
      "MMU page op table entry page_id=%08x%08x index=%d level=%d val=%08x%08x map=%d\n"),
  ROW(HTB_SF_MMU_PAGE_OP_ALLOC, 4, "MMU allocating DevVAddr from %08x%08x to %08x%08x\n"),
  ROW(HTB_SF_MMU_PAGE_OP_FREE, 4, "MMU freeing DevVAddr from %08x%08x to %08x%08x\n"),
  ROW(HTB_SF_MMU_PAGE_OP_MAP, 4, "MMU mapping DevVAddr %08x%08x to DevPAddr %08x%08x\n"),
  ROW(HTB_SF_MMU_PAGE_OP_PMRMAP, 4, "MMU mapping PMR DevVAddr %08x%08x to DevPAddr %08x%08x\n"),
  ROW(HTB_SF_MMU_PAGE_OP_UNMAP, 2, "MMU unmapping DevVAddr %08x%08x\n"),
  ROW(HTB_SF_SYNC_SERVER_ALLOC, 1, "Server sync allocation [%08X]\n"),
  ROW(HTB_SF_SYNC_SERVER_UNREF, 1, "Server sync unreferenced [%08X]\n"),
  ROW(HTB_SF_SYNC_PRIM_OP_CREATE, 4,
      "Sync OP create 0x%08x, block count=%d, server syncs=%d, client syncs=%d\n"),
  ROW(HTB_SF_SYNC_PRIM_OP_TAKE, 3, "Sync OP take 0x%08x server syncs=%d, client syncs=%d\n"),
  ROW(HTB_SF_SYNC_PRIM_OP_COMPLETE, 1, "Sync OP complete 0x%08x\n"),
  ROW(HTB_SF_SYNC_PRIM_OP_DESTROY, 1, "Sync OP destroy 0x%08x\n"),
  ROW(HTB_SF_MAIN_KICK_TA, 2, "Kick TA: FWCtx %08X @ %d\n"),
  ROW(HTB_SF_MAIN_KICK_3D, 2, "Kick 3D: FWCtx %08X @ %d\n"),
  ROW(HTB_SF_MAIN_KICK_CDM, 2, "Kick CDM: FWCtx %08X @ %d\n"),
  ROW(HTB_SF_MAIN_KICK_RTU, 2, "Kick RTU: FWCtx %08X @ %d\n"),
  ROW(HTB_SF_MAIN_KICK_SHG, 2, "Kick SHG: FWCtx %08X @ %d\n"),
  ROW(HTB_SF_MAIN_KICK_2D, 2, "Kick 2D: FWCtx %08X @ %d\n"),
  ROW(HTB_SF_MAIN_KICK_UNCOUNTED, 0, "Kick (uncounted) for all DMs\n"),
  ROW(HTB_SF_MAIN_FWCCB_CMD, 1, "FW CCB Cmd: %d\n"),
  ROW(HTB_SF_BRG_BRIDGE_CALL, 3, "Bridge call: start: %010u: bid %03d fid %d\n"),
  ROW(HTB_SF_BRG_BRIDGE_CALL_ERR, 4, "Bridge call: start: %010u: bid %03d fid %d error %d\n"),
  ROW(HTB_SF_DBG_INTPAIR, 2, "0x%8.8x 0x%8.8x\n"),
  ROW(HTB_SF_LAST, 15, "You should not use this string\n"),
};

/* Includes the sentinel, so users subtract one. */
const size_t HTBFormatTableRows = sizeof HTBFormatTable / sizeof HTBFormatTable[0];

/* Indexed by bits 12 to 15 of an id, so the order matters: 0x70035001 gives 5, "BRG". */
const char *const HTBGroupNames[] = {"NONE", "CTRL", "MMU", "SYNC", "MAIN", "BRG", "DBG"};

const size_t HTBGroupCount = sizeof HTBGroupNames / sizeof HTBGroupNames[0];
