// The fixture of the kova tests: the stand-in application installed as the prefix's Kova
// application (which the component launches from the Uninstall entry), the scenario and the
// request log that kova's environment hands on to it, and the helpers that read kova's output.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/kova_run.h"

extern const wchar_t kUninstallEntry[];
// Two audio-video adapters and an audio-only one, the first the default.
extern const char kThreeAdapters[];

// A fresh path in the temporary folder.
std::wstring TempPath(const wchar_t* suffix);
bool Contains(const std::string& text, const std::string& part);
std::string Narrow(const std::wstring& text);

// The JSON lines of type "event", as "event" or "event:adapter".
std::vector<std::string> Events(const std::vector<nlohmann::json>& lines);
// The result line of `command` (and `step`, when given; without one, the line that has none);
// an empty object when there is none.
nlohmann::json ResultOf(const std::vector<nlohmann::json>& lines, const std::string& command, const std::string& step = "");

class KovaCliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static void InstallApplication();
    void UseScenario(const std::string& text);
    // The request words of the stand-in's log ("START", "SCAN", ...).
    std::vector<std::string> Requests() const;
    // kova with the object from the built DLL.
    static KovaResult Kova(const std::wstring& arguments, const std::string& input = "");

    std::wstring logPath_;
    std::wstring scenarioPath_;
};
