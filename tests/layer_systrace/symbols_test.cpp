// The built library as the loader sees it: exactly the seven entry points and the
// loader-interface negotiation exported, the negotiation handing out the lookups, and
// loaded with local symbols into a process that already has the loader's functions of
// the same names, its lookups still hand out its own functions.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <set>
#include <string>

namespace {

const char kLayerLibrary[] = SYSTRACE_LAYER_LIBRARY;

// Names of the functions and objects the shared library defines in its dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const char* path) {
  std::set<std::string> names;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return names;
  struct stat info;
  fstat(fd, &info);
  void* mapped = mmap(nullptr, info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return names;
  const auto* base = static_cast<const char*>(mapped);
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const char* strings = base + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + sections[i].sh_offset);
    for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
      int binding = ELF64_ST_BIND(symbols[s].st_info);
      if (symbols[s].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(strings + symbols[s].st_name);
    }
  }
  munmap(mapped, info.st_size);
  return names;
}

TEST(LayerLibrary, ExportsExactlyTheEntryPointsAndTheNegotiation) {
  std::set<std::string> expected = {"vkGetInstanceProcAddr",
                                    "vkGetDeviceProcAddr",
                                    "vkCreateInstance",
                                    "vkEnumerateInstanceLayerProperties",
                                    "vkEnumerateInstanceExtensionProperties",
                                    "vkEnumerateDeviceLayerProperties",
                                    "vkEnumerateDeviceExtensionProperties",
                                    "vkNegotiateLoaderLayerInterfaceVersion"};
  std::set<std::string> exported = DefinedDynamicSymbols(kLayerLibrary);
  // The sanitizer runtime may add its own; nothing else of the layer's may show.
  for (auto it = exported.begin(); it != exported.end();)
    it = (it->rfind("__asan", 0) == 0 || it->rfind("__ubsan", 0) == 0 || it->rfind("__sanitizer", 0) == 0 ||
          it->rfind("__lsan", 0) == 0)
             ? exported.erase(it)
             : std::next(it);
  EXPECT_EQ(exported, expected);
}

TEST(LayerLibrary, OwnReferencesNeverReachTheLoadersFunctions) {
  // This program links the loader, so its vkCreateInstance and friends are global already.
  void* layer = dlopen(kLayerLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(layer, nullptr) << dlerror();
  auto getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(layer, "vkGetInstanceProcAddr"));
  ASSERT_NE(getInstanceProcAddr, nullptr);
  ASSERT_NE(reinterpret_cast<void*>(getInstanceProcAddr), reinterpret_cast<void*>(&vkGetInstanceProcAddr));
  for (const char* name : {"vkCreateInstance", "vkGetInstanceProcAddr", "vkGetDeviceProcAddr",
                           "vkEnumerateInstanceLayerProperties", "vkEnumerateDeviceExtensionProperties"}) {
    void* own = dlsym(layer, name);
    void* loaders = dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(loaders, nullptr) << name;
    EXPECT_NE(own, loaders) << name;
    EXPECT_EQ(reinterpret_cast<void*>(getInstanceProcAddr(VK_NULL_HANDLE, name)), own) << name;
  }
  dlclose(layer);
}

// Interface version 2 is the one with the physical-device lookup: an older loader is
// refused, a newer one is told 2.
TEST(LayerLibrary, NegotiatesInterfaceVersionTwoAndHandsOutItsLookups) {
  void* layer = dlopen(kLayerLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(layer, nullptr) << dlerror();
  auto negotiate = reinterpret_cast<PFN_vkNegotiateLoaderLayerInterfaceVersion>(
      dlsym(layer, "vkNegotiateLoaderLayerInterfaceVersion"));
  ASSERT_NE(negotiate, nullptr);
  struct Case {
    VkNegotiateLayerStructType type;
    uint32_t offered;
    VkResult result;
    uint32_t agreed;
  };
  for (const Case& c : {Case{LAYER_NEGOTIATE_INTERFACE_STRUCT, 1, VK_ERROR_INITIALIZATION_FAILED, 1},
                        Case{LAYER_NEGOTIATE_UNINTIALIZED, 2, VK_ERROR_INITIALIZATION_FAILED, 2},
                        Case{LAYER_NEGOTIATE_INTERFACE_STRUCT, 2, VK_SUCCESS, 2},
                        Case{LAYER_NEGOTIATE_INTERFACE_STRUCT, 5, VK_SUCCESS, 2}}) {
    SCOPED_TRACE("offered version " + std::to_string(c.offered));
    VkNegotiateLayerInterface interface{};
    interface.sType = c.type;
    interface.loaderLayerInterfaceVersion = c.offered;
    EXPECT_EQ(negotiate(&interface), c.result);
    EXPECT_EQ(interface.loaderLayerInterfaceVersion, c.agreed);
    if (c.result != VK_SUCCESS) {
      EXPECT_EQ(interface.pfnGetInstanceProcAddr, nullptr);
      continue;
    }
    EXPECT_EQ(reinterpret_cast<void*>(interface.pfnGetInstanceProcAddr), dlsym(layer, "vkGetInstanceProcAddr"));
    EXPECT_EQ(reinterpret_cast<void*>(interface.pfnGetDeviceProcAddr), dlsym(layer, "vkGetDeviceProcAddr"));
    ASSERT_NE(interface.pfnGetPhysicalDeviceProcAddr, nullptr);
    EXPECT_EQ(interface.pfnGetPhysicalDeviceProcAddr(VK_NULL_HANDLE, "vkGetPhysicalDeviceToolProperties"), nullptr);
  }
  EXPECT_EQ(negotiate(nullptr), VK_ERROR_INITIALIZATION_FAILED);
  dlclose(layer);
}

}  // namespace
