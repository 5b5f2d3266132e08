// The three unsigned 64-bit figures. Java has no unsigned long, so each
// travels as a BigInteger in element 0 of a BigInteger[] holder: read into a
// working value, handed to the library, and written back as a new BigInteger.
#include <cstdint>

#include "com_orvanta_stellix_StellixInternalJNI.h"
#include "handle_conversion.h"
#include "java_exceptions.h"
#include "stellix/stellix.h"

using namespace stellix_java;

namespace {

using Getter64 = StellixError (*)(StellixHandle, std::uint64_t*);

// The two directions between a BigInteger and an unsigned 64-bit integer.
namespace UnsignedBigIntegerCodec {

// Read: folds every byte of value.toByteArray() in, unsigned and without sign
// extension, so only the last eight survive: 0 to 2^64 - 1 read exactly,
// larger values modulo 2^64, and -1 (0xFF) as 255. False with an exception
// pending when a Java call fails.
bool Read(JNIEnv* env, jobject value, std::uint64_t* out) {
    const jclass cls = env->GetObjectClass(value);
    const jmethodID toByteArray = env->GetMethodID(cls, "toByteArray", "()[B");
    if (toByteArray == nullptr) return false;
    const auto form = static_cast<jbyteArray>(env->CallObjectMethod(value, toByteArray));
    if (env->ExceptionCheck()) return false;
    if (form == nullptr) {
        ThrowJavaException(env, kNullPointer, "toByteArray returned null");
        return false;
    }
    jbyte* bytes = env->GetByteArrayElements(form, nullptr);
    if (bytes == nullptr) return false;
    const jsize n = env->GetArrayLength(form);
    std::uint64_t folded = 0;
    for (jsize i = 0; i < n; ++i) {
        folded = (folded << 8) | static_cast<std::uint8_t>(bytes[i]);
    }
    env->ReleaseByteArrayElements(form, bytes, 0);
    *out = folded;
    return true;
}

// Write: a new BigInteger equal to value read as unsigned: nine bytes, the first 0,
// so the two's-complement form is never negative. Null with an exception
// pending when a Java call fails.
jobject Write(JNIEnv* env, std::uint64_t value) {
    const jbyteArray form = env->NewByteArray(9);
    if (form == nullptr) return nullptr;
    jbyte* bytes = env->GetByteArrayElements(form, nullptr);
    if (bytes == nullptr) return nullptr;
    const jclass cls = env->FindClass("java/math/BigInteger");
    const jmethodID constructor = cls != nullptr ? env->GetMethodID(cls, "<init>", "([B)V") : nullptr;
    if (constructor == nullptr) {
        env->ReleaseByteArrayElements(form, bytes, 0);  // allowed with the exception pending
        return nullptr;
    }
    bytes[0] = 0;
    for (int i = 1; i <= 8; ++i) {
        bytes[i] = static_cast<jbyte>(static_cast<std::uint8_t>(value >> (8 * (8 - i))));
    }
    // Released before the constructor runs, so the Java array holds the nine bytes.
    env->ReleaseByteArrayElements(form, bytes, 0);
    return env->NewObject(cls, constructor, form);
}

}  // namespace UnsignedBigIntegerCodec

jint Get64(JNIEnv* env, jlong handle, jobjectArray holder, Getter64 operation) {
    if (!CheckHolderArray(env, holder)) return 0;
    const jobject element = env->GetObjectArrayElement(holder, 0);
    if (env->ExceptionCheck()) return 0;
    if (element == nullptr) {
        ThrowJavaException(env, kNullPointer, "array element null");
        return 0;
    }
    std::uint64_t working = 0;
    if (!UnsignedBigIntegerCodec::Read(env, element, &working)) return 0;
    const StellixError rc = operation(NarrowHandle(handle), &working);
    const jobject result = UnsignedBigIntegerCodec::Write(env, working);
    if (result == nullptr) return 0;
    // Throws ArrayStoreException when the holder's type is a BigInteger subclass.
    env->SetObjectArrayElement(holder, 0, result);
    if (env->ExceptionCheck()) return 0;
    return rc;
}

}  // namespace

// static native int Stellix_GetCpuUsedMs(long handle, BigInteger[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetCpuUsedMs(JNIEnv* env, jclass,
                                                                                         jlong handle,
                                                                                         jobjectArray value) {
    return Get64(env, handle, value, Stellix_GetCpuUsedMs);
}

// static native int Stellix_GetElapsedMs(long handle, BigInteger[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetElapsedMs(JNIEnv* env, jclass,
                                                                                         jlong handle,
                                                                                         jobjectArray value) {
    return Get64(env, handle, value, Stellix_GetElapsedMs);
}

// static native int Stellix_GetMemShares64(long handle, BigInteger[] value)
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemShares64(JNIEnv* env, jclass,
                                                                                           jlong handle,
                                                                                           jobjectArray value) {
    return Get64(env, handle, value, Stellix_GetMemShares64);
}
