/*
 * Loading a library at run time, as a host does: dlopen and dlsym on POSIX
 * systems, LoadLibrary and GetProcAddress on Windows. A symbol comes back as
 * a plain function pointer for the caller to cast to the function's type.
 */
#ifndef SARVETKU_EXAMPLE_LIBRARY_LOADING_H
#define SARVETKU_EXAMPLE_LIBRARY_LOADING_H

typedef void (*LibraryFunction)(void);

#ifdef _WIN32
#include <windows.h>

typedef HMODULE Library;

static Library library_open(const char *path) { return LoadLibraryA(path); }

static LibraryFunction library_function(Library library, const char *name) {
    return (LibraryFunction)GetProcAddress(library, name);
}

static void library_close(Library library) { FreeLibrary(library); }

/* Why the last LoadLibrary failed, as the system words it. */
static const char *library_error(void) {
    static char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  GetLastError(), 0, text, sizeof text, NULL);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        text[--length] = '\0';
    }
    return length > 0 ? text : "unknown error";
}
#else
#include <dlfcn.h>

typedef void *Library;

static Library library_open(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

static LibraryFunction library_function(Library library, const char *name) {
    return (LibraryFunction)dlsym(library, name);
}

static void library_close(Library library) { dlclose(library); }

static const char *library_error(void) { return dlerror(); }
#endif

#endif
