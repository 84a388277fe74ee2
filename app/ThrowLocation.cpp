// Records where the last C++ exception was thrown, for the start-up report.
//
// The program's own definition of the runtime's throw entry takes precedence
// over the C++ runtime's for every throw compiled into the executable; it
// notes the caller's address and hands on to the runtime's.

#include "TApplication.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstring>
#include <typeinfo>

namespace {

void* s_lastThrowAddress = nullptr;

using ThrowEntry = void (*)(void*, std::type_info*, void (*)(void*));

ThrowEntry runtimeThrow()
{
    static ThrowEntry entry = [] {
        void* symbol = dlsym(RTLD_NEXT, "__cxa_throw");
        ThrowEntry function = nullptr;
        static_assert(sizeof function == sizeof symbol);
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    return entry;
}

} // namespace

namespace __cxxabiv1 {

extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*))
{
    s_lastThrowAddress = __builtin_return_address(0);
    runtimeThrow()(object, type, destructor);
    __builtin_unreachable();
}

} // namespace __cxxabiv1

ThrowLocation LastThrowLocation()
{
    ThrowLocation location;
    Dl_info info {};
    if (s_lastThrowAddress && dladdr(s_lastThrowAddress, &info) != 0) {
        if (info.dli_fname && *info.dli_fname)
            location.module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName().toStdString();
        location.address = reinterpret_cast<uintptr_t>(s_lastThrowAddress) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    if (location.module.empty() && QCoreApplication::instance())
        location.module = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    return location;
}
