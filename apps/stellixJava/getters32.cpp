// The fifteen 32-bit figures. Each travels through element 0 of a long[]
// holder: the library stores its 32 bits in place over the first four bytes of
// the element, so the upper half keeps whatever the caller stored there.
#include <cstdint>
#include <cstring>

#include "com_orvanta_stellix_StellixInternalJNI.h"
#include "handle_conversion.h"
#include "java_exceptions.h"
#include "stellix/stellix.h"

using namespace stellix_java;

namespace {

using Getter32 = StellixError (*)(StellixHandle, std::uint32_t*);

// Element 0 alone is read and written back: a whole-array get/release would
// copy every element and overwrite other threads' stores to elements 1..n.
jint Get32(JNIEnv* env, jlong handle, jlongArray holder, Getter32 operation) {
    if (!CheckHolderArray(env, holder)) return 0;
    jlong element = 0;
    env->GetLongArrayRegion(holder, 0, 1, &element);  // cannot fail: the length is at least 1
    std::uint32_t figure = 0;
    std::memcpy(&figure, &element, sizeof figure);
    const StellixError rc = operation(NarrowHandle(handle), &figure);
    std::memcpy(&element, &figure, sizeof figure);
    env->SetLongArrayRegion(holder, 0, 1, &element);
    return rc;
}

}  // namespace

// static native int Stellix_GetCpuLimitMHz(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetCpuLimitMHz(JNIEnv* env, jclass,
                                                                                           jlong handle,
                                                                                           jlongArray value) {
    return Get32(env, handle, value, Stellix_GetCpuLimitMHz);
}

// static native int Stellix_GetCpuReservationMHz(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetCpuReservationMHz(JNIEnv* env, jclass,
                                                                                                 jlong handle,
                                                                                                 jlongArray value) {
    return Get32(env, handle, value, Stellix_GetCpuReservationMHz);
}

// static native int Stellix_GetCpuShares(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetCpuShares(JNIEnv* env, jclass,
                                                                                         jlong handle,
                                                                                         jlongArray value) {
    return Get32(env, handle, value, Stellix_GetCpuShares);
}

// static native int Stellix_GetHostProcessorSpeed(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetHostProcessorSpeed(JNIEnv* env, jclass,
                                                                                                  jlong handle,
                                                                                                  jlongArray value) {
    return Get32(env, handle, value, Stellix_GetHostProcessorSpeed);
}

// static native int Stellix_GetMemActiveMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemActiveMB(JNIEnv* env, jclass,
                                                                                           jlong handle,
                                                                                           jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemActiveMB);
}

// static native int Stellix_GetMemBalloonedMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemBalloonedMB(JNIEnv* env, jclass,
                                                                                              jlong handle,
                                                                                              jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemBalloonedMB);
}

// static native int Stellix_GetMemLimitMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemLimitMB(JNIEnv* env, jclass,
                                                                                          jlong handle,
                                                                                          jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemLimitMB);
}

// static native int Stellix_GetMemMappedMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemMappedMB(JNIEnv* env, jclass,
                                                                                           jlong handle,
                                                                                           jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemMappedMB);
}

// static native int Stellix_GetMemOverheadMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemOverheadMB(JNIEnv* env, jclass,
                                                                                             jlong handle,
                                                                                             jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemOverheadMB);
}

// static native int Stellix_GetMemReservationMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemReservationMB(JNIEnv* env, jclass,
                                                                                                jlong handle,
                                                                                                jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemReservationMB);
}

// static native int Stellix_GetMemSharedMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemSharedMB(JNIEnv* env, jclass,
                                                                                           jlong handle,
                                                                                           jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemSharedMB);
}

// static native int Stellix_GetMemSharedSavedMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemSharedSavedMB(JNIEnv* env, jclass,
                                                                                                jlong handle,
                                                                                                jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemSharedSavedMB);
}

// static native int Stellix_GetMemShares(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemShares(JNIEnv* env, jclass,
                                                                                         jlong handle,
                                                                                         jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemShares);
}

// static native int Stellix_GetMemSwappedMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemSwappedMB(JNIEnv* env, jclass,
                                                                                            jlong handle,
                                                                                            jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemSwappedMB);
}

// static native int Stellix_GetMemUsedMB(long handle, long[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemUsedMB(JNIEnv* env, jclass,
                                                                                         jlong handle,
                                                                                         jlongArray value) {
    return Get32(env, handle, value, Stellix_GetMemUsedMB);
}
