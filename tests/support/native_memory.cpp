// The JNI side of NativeMemory: the C heap as the allocator sees it, so a
// long run can show whether native memory grows.
#include <malloc.h>

#include "com_orvanta_stellix_testsupport_NativeMemory.h"

extern "C" JNIEXPORT jlong JNICALL Java_com_orvanta_stellix_testsupport_NativeMemory_mallocInUse(JNIEnv*, jclass) {
    // Bytes in chunks handed out: the arenas' and the directly mapped ones.
    const struct mallinfo2 info = mallinfo2();
    return static_cast<jlong>(info.uordblks + info.hblkhd);
}
