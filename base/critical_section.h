// A critical section that knows whether it could be initialised, and its scoped lock.
#pragma once

#include <windows.h>

class CriticalSection {
public:
    CriticalSection() { initialized_ = ::InitializeCriticalSectionAndSpinCount(&section_, 0) != FALSE; }
    ~CriticalSection() {
        if (initialized_) ::DeleteCriticalSection(&section_);
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    bool IsInitialized() const { return initialized_; }
    void Enter() { ::EnterCriticalSection(&section_); }
    void Leave() { ::LeaveCriticalSection(&section_); }
    // For SleepConditionVariableCS, which needs the section itself.
    CRITICAL_SECTION* Native() { return &section_; }

private:
    CRITICAL_SECTION section_;
    bool initialized_ = false;
};

class AutoLock {
public:
    explicit AutoLock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~AutoLock() { section_.Leave(); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    CriticalSection& section_;
};
