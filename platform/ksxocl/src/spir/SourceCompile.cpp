// Runs clang on an OpenCL C source program and finishes its module for the runtime.
#include "Passes.h"
#include "SourceFrontEnd.h"

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace ksxocl::spir {
namespace {

// A directory of its own for one compilation, removed with everything in it.
class ScratchDirectory {
public:
  // mkdtemp overwrites the six X characters in place, so it gets a writable, NUL-terminated copy
  // of the pattern. An unset or empty TMPDIR falls back to /tmp, and on failure `path_` stays
  // empty, which is what ok() and the destructor test.
  ScratchDirectory() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ksxocl-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()))
      path_ = text.data();
  }
  ~ScratchDirectory() {
    if (path_.empty())
      return;
    // rmdir removes only an empty directory, so each file placed in the scratch directory has to
    // be listed here. A file that was never created just makes its unlink fail, which is ignored.
    for (const char *name : {"/program.cl", "/program.bc", "/clang.log"})
      unlink((path_ + name).c_str());
    rmdir(path_.c_str());
  }
  bool ok() const { return !path_.empty(); }
  std::string file(const char *name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

bool writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushing before the test brings out write errors, such as a full disk, that buffering would
  // otherwise hide until the destructor.
  return static_cast<bool>(out.flush());
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs clang with the source on its standard input (so diagnostics name it "<stdin>")
// and its diagnostics written to `logPath`; returns its exit status, or -1 with `why`.
int runClang(const std::vector<std::string> &arguments, const std::string &sourcePath,
             const std::string &logPath, std::string &why) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in the order they are added: standard output must be open on
  // the log before descriptor 2 is duplicated from it. Sharing one open file also keeps the two
  // streams from overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 0, sourcePath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char *> argv;
  // The pointers borrow from `arguments`, which therefore has to stay unchanged until posix_spawn
  // returns.
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn does not search PATH, so the first argument has to be a path to clang. It returns
  // the error number itself instead of setting errno.
  int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    why = "cannot run " + arguments[0] + ": " + std::strerror(error);
    return -1;
  }
  int status = 0;
  // A signal handled by this process can interrupt the wait; only other errors give up.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) {
      why = std::string("cannot wait for clang: ") + std::strerror(errno);
      return -1;
    }
  if (!WIFEXITED(status)) {
    why = "clang was stopped by signal " + std::to_string(WTERMSIG(status));
    return -1;
  }
  // An exit status lies between 0 and 255, so it cannot be confused with the -1 of the failures
  // above.
  return WEXITSTATUS(status);
}

// Parses clang's module, links the builtins it uses and names work-group-local
// variables after their kernels, as for the package's kernel modules.
bool finishModule(const std::string &bitcode, DeviceLibrary library,
                  std::vector<unsigned char> &spir, std::string &log) {
  llvm::LLVMContext context;
  // Matches the "-no-opaque-pointers" that compileSource passes to clang, and has to be set before
  // either module is read into the context.
  context.setOpaquePointers(false);
  auto parse = [&](llvm::StringRef bytes, const char *what) -> std::unique_ptr<llvm::Module> {
    auto module = llvm::parseBitcodeFile(llvm::MemoryBufferRef(bytes, what), context);
    if (!module) {
      log += std::string("the ") + what + " cannot be read: " +
             llvm::toString(module.takeError()) + "\n";
      return nullptr;
    }
    return std::move(*module);
  };
  std::unique_ptr<llvm::Module> module = parse(bitcode, "compiled program");
  std::unique_ptr<llvm::Module> builtins = loadDeviceLibrary(context, library, log);
  // Tested only after both loads, so the log can name problems with the program and the library
  // together.
  if (!module || !builtins)
    return false;
  // Linking goes first because the naming pass follows calls only into functions that have a body,
  // which the library's functions get here.
  if (!linkDeviceLibrary(*module, std::move(builtins), log) ||
      !nameLocalGlobalsAfterKernels(*module, log))
    return false;
  std::string problems;
  llvm::raw_string_ostream out(problems);
  if (llvm::verifyModule(*module, &out)) {
    log += "error: the compiled program is not valid LLVM IR:\n" + out.str() + "\n";
    return false;
  }
  llvm::SmallVector<char, 0> buffer;
  llvm::raw_svector_ostream bytes(buffer);
  llvm::WriteBitcodeToFile(*module, bytes);
  spir.assign(buffer.begin(), buffer.end());
  return true;
}

}  // namespace

CompiledSource compileSource(const std::string &clang, const std::string &source,
                             const SourceOptions &options, const SourceTarget &target,
                             DeviceLibrary library) {
  CompiledSource result;
  for (const std::string &word : options.ignored)
    result.log += "warning: build option \"" + word + "\" is not known and was ignored\n";
  // Lives until this function returns, so the files are removed on every path out, after the log
  // and the bitcode have been read into memory.
  ScratchDirectory scratch;
  if (!scratch.ok()) {
    result.log += std::string("cannot make a directory for the compiler: ") +
                  std::strerror(errno) + "\n";
    return result;
  }
  std::string sourcePath = scratch.file("program.cl");
  std::string bitcodePath = scratch.file("program.bc");
  std::string logPath = scratch.file("clang.log");
  // clang wants the pragma for scalar half also in OpenCL C 3.0; "#line 1" keeps the
  // source's own line numbers.
  const std::string enabled =
      options.openclC3 ? "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n#line 1\n" : "";
  if (!writeFile(sourcePath, enabled + source)) {
    result.log += "cannot write the source for the compiler\n";
    return result;
  }
  // Without the device's own list clang offers every feature of SPIR (the generic
  // address space among them), whose builtins the runtime's library lacks.
  std::string features = "-cl-ext=-all";
  // With the features cl_khr_fp16 and cl_khr_fp64 the text becomes
  // "-cl-ext=-all,+cl_khr_fp16,+cl_khr_fp64": everything off first, then the listed ones back on.
  for (const std::string &feature : target.features)
    features += ",+" + feature;
  // Each element reaches clang as one argument with no shell in between, so paths and options need
  // no quoting. "-x cl" is required because standard input has no file extension to tell the
  // language by, and it must precede the "-" added last.
  std::vector<std::string> arguments = {
      clang, "-x", "cl", "-target",
      target.pointerBits == 32 ? "spir-unknown-unknown" : "spir64-unknown-unknown",
      "-Xclang", "-finclude-default-header", "-Xclang", "-no-opaque-pointers",
      "-Xclang", features, "-fno-color-diagnostics", "-O2", "-emit-llvm", "-c", "-o",
      bitcodePath};
  arguments.insert(arguments.end(), options.clangArguments.begin(),
                   options.clangArguments.end());
  arguments.push_back("-");
  std::string why;
  int status = runClang(arguments, sourcePath, logPath, why);
  // Taken over before the status is looked at, so warnings of a successful compilation reach the
  // build log too. If clang never started, this may add nothing and `why` carries the reason.
  result.log += readFile(logPath);
  if (status != 0) {
    // A negative status means clang did not run to its end; a positive one is clang's own failure,
    // whose diagnostics have just been added.
    result.log += status < 0 ? why + "\n" : "error: the program did not compile\n";
    return result;
  }
  // The SPIR bytes are filled in only after linking, naming and verification have all succeeded.
  result.ok = finishModule(readFile(bitcodePath), library, result.spir, result.log);
  return result;
}

}  // namespace ksxocl::spir
