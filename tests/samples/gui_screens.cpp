// kova_gui_screens.exe: drives the GUI client sample into the states that the docs' pictures
// show, for tools/capture-screens.sh, which takes each picture.
//
//   kova_gui_screens.exe GUI_CLIENT.exe DLL
//
// At each state it prints "picture NAME" on standard output and waits for a line on standard
// input (the picture is taken); "done" at the end, once the sample has closed. Exit code 0 when
// every state was reached.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "samples/gui_client/control_ids.h"
#include "tests/support/gui_sample_driver.h"

namespace {

bool Reached(bool reached, const char* state, const GuiSample& sample) {
    if (!reached) std::fprintf(stderr, "kova_gui_screens: not reached: %s (status \"%s\")\n", state, sample.Status().c_str());
    return reached;
}

void Picture(const char* name) {
    std::printf("picture %s\n", name);
    std::fflush(stdout);
    std::string taken;
    std::getline(std::cin, taken);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kova_gui_screens.exe GUI_CLIENT.exe DLL\n");
        return 2;
    }
    GuiSample sample;
    if (!Reached(sample.Start(argv[1], L"\"" + std::wstring(argv[2]) + L"\""), "the window", sample)) return 1;
    if (!Reached(Eventually([&] { return sample.Status() == "Ready; not connected"; }), "initialised", sample)) return 1;
    sample.Click(IDC_SCAN);
    if (!Reached(Eventually([&] { return sample.Rows().size() == 3 && sample.Status() == "Ready; not connected"; }),
                 "scanned", sample)) {
        return 1;
    }
    sample.Click(IDC_CONNECT);
    if (!Reached(Eventually([&] { return sample.Status().find("Ready; connected to ") == 0; }), "connected", sample)) return 1;
    // The list keeps its selection in sight, as a person would leave it.
    sample.PressAlt(L'a');
    Picture("gui-sample");
    ::PostMessageW(sample.Window(), WM_CLOSE, 0, 0);
    if (!Reached(::WaitForSingleObject(sample.Process(), kGuiStepMs) == WAIT_OBJECT_0, "closed", sample)) return 1;
    std::printf("done\n");
    return 0;
}
