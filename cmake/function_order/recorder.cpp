// The recorder of the function-order profiling build (ORVO_FUNCTION_ORDER_PROFILE): that build
// compiles the project with -fsanitize-coverage=func,trace-pc-guard, which calls the hook below
// on entry to every function, and this records each function's address once, in the order the
// functions first run. scripts/function_order.py turns the records into the linker's symbol
// order for the release build.
//
// With ORVO_FUNCTION_ORDER_RECORD naming a folder, each process writes one file there, named by
// its start time and process id: a header (magic, load bias, executable path) and then one
// 64-bit link-time address per function. The file is mapped shared, so a record survives a
// process that is killed rather than exits. Without the variable nothing is recorded.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMagic = 0x3152444f2d4f5652; // "RVO-ODR1"
constexpr std::size_t kHeaderWords = 64;             // magic, bias, then the path
constexpr std::size_t kMaxFunctions = std::size_t{1} << 22;

std::uint64_t* g_record = nullptr;
std::uint64_t g_bias = 0;
std::atomic<std::size_t> g_next{0};

__attribute__((no_sanitize("coverage"))) int mainProgramBias(dl_phdr_info* info, size_t, void* out) {
    // The first object reported is the executable itself.
    *static_cast<std::uint64_t*>(out) = info->dlpi_addr;
    return 1;
}

__attribute__((no_sanitize("coverage"))) void openRecord() {
    const char* folder = std::getenv("ORVO_FUNCTION_ORDER_RECORD");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%020lld%09ld-%d.record", folder, static_cast<long long>(now.tv_sec),
                  now.tv_nsec, static_cast<int>(getpid()));
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::size_t bytes = (kHeaderWords + kMaxFunctions) * sizeof(std::uint64_t);
    void* mapped = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
        mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (mapped == MAP_FAILED) {
        return;
    }
    auto* record = static_cast<std::uint64_t*>(mapped);
    dl_iterate_phdr(mainProgramBias, &g_bias);
    record[0] = kMagic;
    record[1] = g_bias;
    const ssize_t length = readlink("/proc/self/exe", reinterpret_cast<char*>(record + 2),
                                    (kHeaderWords - 2) * sizeof(std::uint64_t) - 1);
    (void)length;
    g_record = record;
}

} // namespace

extern "C" __attribute__((no_sanitize("coverage"))) void
__sanitizer_cov_trace_pc_guard_init(std::uint32_t* start, std::uint32_t* stop) {
    // Every instrumented object calls this with the guards of the whole executable: arm them
    // once, or a function that ran in between would be recorded again.
    static bool opened = false;
    static std::uint32_t* armed = nullptr;
    if (!opened) {
        opened = true;
        openRecord();
    }
    if (g_record == nullptr || start == stop || start == armed) {
        return;
    }
    armed = start;
    for (std::uint32_t* guard = start; guard < stop; ++guard) {
        *guard = 1;
    }
}

extern "C" __attribute__((no_sanitize("coverage"))) void
__sanitizer_cov_trace_pc_guard(std::uint32_t* guard) {
    if (__atomic_load_n(guard, __ATOMIC_RELAXED) == 0 ||
        __atomic_exchange_n(guard, 0, __ATOMIC_RELAXED) == 0) {
        return;
    }
    const std::size_t index = g_next.fetch_add(1, std::memory_order_relaxed);
    if (index < kMaxFunctions) {
        const auto pc = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
        g_record[kHeaderWords + index] = pc - g_bias;
    }
}
