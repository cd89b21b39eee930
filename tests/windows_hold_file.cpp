// SPDX-License-Identifier: GPL-2.0-or-later
// windows_hold_file NAME: opens NAME and shares it with nobody, as a program
// that has a file open for its own use does, says "held" on standard output
// and keeps it so until standard input ends. While it runs, no other program
// can open NAME for reading or writing; the name still exists.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
    char scratch[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), scratch, sizeof scratch, &got, nullptr) && got != 0)
        ;
    CloseHandle(file);
    return 0;
}
