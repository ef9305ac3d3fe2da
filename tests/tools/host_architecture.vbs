' Prints the script host's PROCESSOR_ARCHITECTURE: x86 in a 32-bit process, AMD64 in a 64-bit one.
WScript.Echo CreateObject("WScript.Shell").Environment("Process")("PROCESSOR_ARCHITECTURE")
