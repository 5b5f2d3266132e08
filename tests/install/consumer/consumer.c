/* Opens a handle, updates it and reads one figure through the installed header and library. */
#include <stdio.h>

#include <stellix/stellix.h>

int main(void) {
    StellixHandle handle = 0;
    uint32_t limit = 0;
    if (Stellix_OpenHandle(&handle) != STELLIX_ERROR_SUCCESS) return 1;
    if (Stellix_UpdateInfo(handle) != STELLIX_ERROR_SUCCESS) return 2;
    StellixError rc = Stellix_GetMemLimitMB(handle, &limit);
    Stellix_CloseHandle(handle);
    printf("memory limit through the installed library: %u MB (code %d)\n", (unsigned)limit, (int)rc);
    return rc == STELLIX_ERROR_SUCCESS || rc == 5 ? 0 : 3;
}
