/*
 * Turns the current call stack into numbered text lines, innermost caller first, with C++ names
 * demangled where possible. Where glibc's backtrace is not available, or no frames can be read,
 * the result is an empty string.
 */
#include "foundation/stack_trace.h"

#include <QStringList>

#if defined(__GLIBC__) && __has_include(<execinfo.h>) && __has_include(<cxxabi.h>)
#define ORVO_HAS_BACKTRACE 1
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <vector>
#endif

namespace orvo {

namespace {

#ifdef ORVO_HAS_BACKTRACE
// `backtrace_symbols` and `__cxa_demangle` return memory from malloc, so it has to go to free and
// not to delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// One line of backtrace_symbols ("module(mangled+0x1f) [0xaddr]") as "name (module)".
QString frameText(const char* symbol) {
    const QString line = QString::fromLocal8Bit(symbol);
    const qsizetype open = line.indexOf(QLatin1Char('('));
    const qsizetype plus = line.indexOf(QLatin1Char('+'), open + 1);
    const qsizetype close = line.indexOf(QLatin1Char(')'), open + 1);
    if (open < 0 || close < 0) {
        return line;
    }
    const QString module = line.left(open);
    // The name ends at the offset, or at the bracket when there is none: "app(_Z3foov+0x1f) [0x1]"
    // gives "_Z3foov" and in the end "foo() (app)".
    const qsizetype nameEnd = plus >= 0 && plus < close ? plus : close;
    const QByteArray mangled = line.mid(open + 1, nameEnd - open - 1).toLocal8Bit();
    // A frame without a symbol name, as in "app(+0x1f) [0x1]", keeps its raw line and with it the
    // offset and address.
    if (mangled.isEmpty()) {
        return line;
    }
    int status = -1;
    std::unique_ptr<char, FreeDeleter> demangled(
        abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status));
    const QString name =
        status == 0 && demangled ? QString::fromLocal8Bit(demangled.get()) : QString::fromLocal8Bit(mangled);
    return name + QStringLiteral(" (") + module + QLatin1Char(')');
}
#endif

} // namespace

QString currentStack(int maxFrames) {
#ifdef ORVO_HAS_BACKTRACE
    try {
        if (maxFrames <= 0) {
            return {};
        }
        // One more for this function's own frame, which is left out.
        std::vector<void*> frames(static_cast<std::size_t>(maxFrames) + 1);
        const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
        if (count <= 1) {
            return {};
        }
        // The strings lie in the same block as the array of pointers, so freeing the array frees
        // them too.
        std::unique_ptr<char*, FreeDeleter> symbols(backtrace_symbols(frames.data(), count));
        if (!symbols) {
            return {};
        }
        QStringList lines;
        for (int i = 1; i < count; ++i) {
            lines.append(QStringLiteral("#%1 %2").arg(i).arg(frameText(symbols.get()[i])));
        }
        return lines.join(QLatin1Char('\n'));
    } catch (...) {
        return {};
    }
#else
    Q_UNUSED(maxFrames);
    return {};
#endif
}

} // namespace orvo
