/*
 * dllmain.cpp - the entry point of the Windows module.
 *
 * The module needs no set-up: the entry table, the version record and every
 * lookup table are constant data fixed at build time. So the entry point is
 * this function itself (the module is linked without the C runtime's start-up
 * code) and it reports success for every notification: process and thread
 * attach and detach alike.
 */
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

#endif
