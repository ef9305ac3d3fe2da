// main() of every test program: COM on the test's thread, a fault that cannot happen failing
// the test at once, then GoogleTest.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "base/internal_fault.h"
#include "base/utf8.h"

namespace {

void FailOnInternalFault(const wchar_t* what) { ADD_FAILURE() << "internal fault: " << Utf8FromWide(what); }

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    SetInternalFaultHandler(&FailOnInternalFault);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    return result;
}
