// Loads the bridge the way a Windows JVM does, LoadLibrary with the
// DLL's full path, and says what the loader did: where it found stellix.dll,
// or the error it gave. It imports nothing of the bridge or the library, so
// it starts wherever they are, or are not. Given a second path, it first
// loads stellix.dll from there, as System.load would.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::printf("usage: load_probe <full path of stellixJava.dll> [<full path of stellix.dll>]\n");
        return 2;
    }
    if (argc == 3 && LoadLibraryA(argv[2]) == nullptr) {
        std::printf("LoadLibrary of stellix.dll failed: error %lu\n", GetLastError());
        return 1;
    }
    const HMODULE bridge = LoadLibraryA(argv[1]);
    if (bridge == nullptr) {
        std::printf("LoadLibrary failed: error %lu\n", GetLastError());
        return 3;
    }
    char where[MAX_PATH] = "";
    const HMODULE library = GetModuleHandleA("stellix.dll");
    if (library == nullptr || GetModuleFileNameA(library, where, MAX_PATH) == 0) {
        std::printf("loaded, but stellix.dll is not in the process\n");
        return 1;
    }
    std::printf("loaded with stellix.dll from %s\n", where);
    using SuccessGet = long(__stdcall*)(void*, void*);
#if defined(__i386__)
    const char* const name = "_Java_com_orvanta_stellix_StellixInternalJNI_STELLIX_1ERROR_1SUCCESS_1get@8";
#else
    const char* const name = "Java_com_orvanta_stellix_StellixInternalJNI_STELLIX_1ERROR_1SUCCESS_1get";
#endif
    const auto get = reinterpret_cast<SuccessGet>(reinterpret_cast<void*>(GetProcAddress(bridge, name)));
    if (get == nullptr) {
        std::printf("the success constant's entry point is missing\n");
        return 1;
    }
    std::printf("STELLIX_ERROR_SUCCESS_get: %ld\n", get(nullptr, nullptr));
    return FreeLibrary(bridge) != 0 ? 0 : 1;
}
