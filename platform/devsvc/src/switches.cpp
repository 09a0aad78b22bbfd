// Test switches of the services stand-in, read from the environment at every use so a
// test can change them between calls.
#include "internal.h"

#include "band_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devsvc {
namespace {

bool ReadUint32(const char *name, uint32_t *value)
{
  const char *text = std::getenv(name);
  if (text == nullptr || *text < '0' || *text > '9')
    return false;
  char *end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 0);
  if (*end != '\0' || parsed > UINT32_MAX)
    return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// A counting switch ("...:COUNT..."): counts the events since the switch took its
// current text, from 1.
struct Injection {
  std::mutex lock;
  std::string seen;       // the switch text the counter belongs to
  uint32_t calls = 0;
  // The number of this event.
  uint32_t Next(const char *text)
  {
    std::lock_guard<std::mutex> guard(lock);
    if (seen != text) {
      seen = text;
      calls = 0;
    }
    return ++calls;
  }
};

Injection &TheInjection()
{
  static Injection injection;
  return injection;
}

Injection &TheResetInjection()
{
  static Injection injection;
  return injection;
}

}  // namespace

uint32_t JobDelayMs()
{
  uint32_t ms = 0;
  return ReadUint32("KSX_DEVSVC_JOB_DELAY_MS", &ms) ? ms : 0;
}

uint32_t RasterThreads()
{
  uint32_t threads = 0;
  if (!ReadUint32("KSX_DEVSVC_RASTER_THREADS", &threads) || threads == 0)
    threads = Processors();
  return threads;
}

bool StrictDisconnect()
{
  uint32_t on = 0;
  return ReadUint32("KSX_DEVSVC_STRICT_DISCONNECT", &on) && on != 0;
}

bool ConnectWithoutConnection()
{
  const char *text = std::getenv("KSX_DEVSVC_FAIL");
  return text != nullptr && std::strcmp(text, "connect-no-connection") == 0;
}

KSXSRV_ERROR InjectedFailure(const char *call)
{
  const char *text = std::getenv("KSX_DEVSVC_FAIL");
  if (text == nullptr)
    return 0;
  const char *colon = std::strchr(text, ':');
  if (colon == nullptr || static_cast<size_t>(colon - text) != std::strlen(call) ||
      std::strncmp(text, call, colon - text) != 0)
    return 0;
  unsigned count = 0, code = 0;
  if (std::sscanf(colon + 1, "%u:%u", &count, &code) != 2 || code == 0)
    return 0;

  return TheInjection().Next(text) == count ? code : 0;
}

bool TraceKicks()
{
  uint32_t on = 0;
  return ReadUint32("KSX_DEVSVC_TRACE_KICKS", &on) && on != 0;
}

// "REASON:COUNT": the COUNT-th kick (counted from 1 since the switch took this value) is
// reset with REASON, 2 to 4.
uint32_t InjectedResetReason()
{
  const char *text = std::getenv("KSX_DEVSVC_RESET_REASON");
  unsigned reason = 0, count = 0;
  if (text == nullptr || std::sscanf(text, "%u:%u", &reason, &count) != 2 || reason < 2 || reason > 4)
    return 0;
  return TheResetInjection().Next(text) == count ? reason : 0;
}

}  // namespace devsvc
