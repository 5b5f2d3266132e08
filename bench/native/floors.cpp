// Benchmark-only native methods: the floors the bridge's entry points are
// measured against, the steps of a 64-bit getter one at a time, and the
// stand-in's scripted face. Nothing here is part of the bridge.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "com_orvanta_stellix_bench_Floors.h"
#include "com_orvanta_stellix_bench_Script.h"
#include "handle_conversion.h"
#include "java_exceptions.h"
#include "stellix_operations.h"

using namespace stellix_java;

namespace {

// The text the error-text floor makes a string of; Java scripts the stand-in with the same.
constexpr char kErrorText[] = "invalid handle";

std::string Bytes(JNIEnv* env, jbyteArray array) {
    const jsize n = env->GetArrayLength(array);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
    return bytes;
}

// The JNI IDs the steps use, found once (the bridge keeps its own likewise).
struct Ids {
    jclass bigInteger, longClass;
    jfieldID signum, magnitude;
    jmethodID toByteArray, fromBytes, toUnsigned;
};

const Ids* TheIds(JNIEnv* env) {
    static Ids ids{};
    if (ids.bigInteger == nullptr) {
        const jclass local = env->FindClass("java/math/BigInteger");
        if (local == nullptr) return nullptr;
        ids.signum = env->GetFieldID(local, "signum", "I");
        ids.magnitude = env->GetFieldID(local, "mag", "[I");
        ids.toByteArray = env->GetMethodID(local, "toByteArray", "()[B");
        ids.fromBytes = env->GetMethodID(local, "<init>", "([B)V");
        const jclass longLocal = env->FindClass("java/lang/Long");
        if (longLocal == nullptr) return nullptr;
        ids.toUnsigned = env->GetStaticMethodID(longLocal, "toUnsignedBigInteger", "(J)Ljava/math/BigInteger;");
        if (env->ExceptionCheck()) return nullptr;
        ids.longClass = static_cast<jclass>(env->NewGlobalRef(longLocal));
        ids.bigInteger = static_cast<jclass>(env->NewGlobalRef(local));
    }
    return &ids;
}

// A 64-bit getter the JNI way (the bridge's where the jar's Java half of the
// getters is not found) cut off after `steps` of its steps, each making the JNI
// calls the bridge makes for it (an element whose class is BigInteger, a
// value of 2^63 or above as the fixture's); a run with every step is the
// whole getter. The differences between neighbouring step counts are the
// costs of single steps.
enum Step : int {
    kHolder = 1,  // element 0 fetched (null holder checked in C)
    kClass,       // GetObjectClass
    kExact,       // IsSameObject with BigInteger
    kSignum,      // GetIntField signum
    kMagnitude,   // GetObjectField mag
    kFold,        // GetArrayLength, GetIntArrayRegion of the last two words, folded
    kLibrary,     // the library operation
    kNewObject,   // the new BigInteger: Long's unsigned helper, a call into Java, and its ExceptionCheck
    kStore,       // SetObjectArrayElement
};

// The getter's first step, as the bridge takes it: element 0 fetched, an
// exception asked about only when the fetch gave null. Null with an exception
// pending when it fails.
jobject Element0(JNIEnv* env, jobjectArray holder) {
    if (holder == nullptr) {
        ThrowJavaException(env, kNullPointer, "array null");
        return nullptr;
    }
    const jobject element = env->GetObjectArrayElement(holder, 0);
    if (element == nullptr) {
        if (env->ExceptionCheck()) {
            ThrowJavaException(env, kIndexOutOfBounds, "Array must contain at least 1 element");
        } else {
            ThrowJavaException(env, kNullPointer, "array element null");
        }
    }
    return element;
}

template <int steps>
jint Partial(JNIEnv* env, jlong handle, jobjectArray holder) {
    const Ids* ids = TheIds(env);
    if (ids == nullptr) return 0;
    const jobject element = Element0(env, holder);
    if (element == nullptr) return 0;
    std::uint64_t working = 0;
    jclass cls = nullptr;
    if constexpr (steps >= kClass) cls = env->GetObjectClass(element);
    if constexpr (steps >= kExact) {
        if (!env->IsSameObject(cls, ids->bigInteger)) return 0;  // never so: the fixture's is a BigInteger
    }
    jint signum = 0;
    if constexpr (steps >= kSignum) signum = env->GetIntField(element, ids->signum);
    jintArray magnitude = nullptr;
    if constexpr (steps >= kMagnitude) magnitude = static_cast<jintArray>(env->GetObjectField(element, ids->magnitude));
    if constexpr (steps >= kFold) {
        const jsize words = env->GetArrayLength(magnitude);
        jint last[2] = {0, 0};
        const jsize take = words < 2 ? words : 2;
        env->GetIntArrayRegion(magnitude, words - take, take, last + (2 - take));
        working = (std::uint64_t{static_cast<std::uint32_t>(last[0])} << 32) | static_cast<std::uint32_t>(last[1]);
        if (signum < 0) working = ~working + 1;  // the fixture's is positive: the bridge's shorter forms are not timed
    }
    StellixError rc = 0;
    if constexpr (steps >= kLibrary) rc = Stellix_GetCpuUsedMs(NarrowHandle(handle), &working);
    jobject result = element;  // until a new one is made, the old one goes back
    if constexpr (steps >= kNewObject) {
        result = env->CallStaticObjectMethod(ids->longClass, ids->toUnsigned, static_cast<jlong>(working));
        if (env->ExceptionCheck()) return 0;
    }
    if constexpr (steps >= kStore) env->SetObjectArrayElement(holder, 0, result);
    if constexpr (steps >= kLibrary) return rc;
    return static_cast<jint>(working & 1);  // keeps the fold from being optimised away
}

// The whole 64-bit getter the portable way, as the bridge reads a subclass
// (and a JDK without BigInteger's fields): toByteArray folded, the nine-byte
// form made and given to BigInteger(byte[]); the IDs found once.
jint RegionCodec(JNIEnv* env, jlong handle, jobjectArray holder) {
    const Ids* ids = TheIds(env);
    if (ids == nullptr) return 0;
    const jobject element = Element0(env, holder);
    if (element == nullptr) return 0;
    const auto form = static_cast<jbyteArray>(env->CallObjectMethod(element, ids->toByteArray));
    if (env->ExceptionCheck()) return 0;
    if (form == nullptr) {
        ThrowJavaException(env, kNullPointer, "toByteArray returned null");
        return 0;
    }
    std::uint64_t working = 0;
    jbyte* bytes = env->GetByteArrayElements(form, nullptr);
    if (bytes == nullptr) return 0;
    const jsize n = env->GetArrayLength(form);
    for (jsize i = 0; i < n; ++i) working = (working << 8) | static_cast<std::uint8_t>(bytes[i]);
    env->ReleaseByteArrayElements(form, bytes, 0);
    const StellixError rc = Stellix_GetCpuUsedMs(NarrowHandle(handle), &working);
    const jbyteArray out = env->NewByteArray(9);
    if (out == nullptr) return 0;
    bytes = env->GetByteArrayElements(out, nullptr);
    if (bytes == nullptr) return 0;
    bytes[0] = 0;
    for (int i = 1; i <= 8; ++i) bytes[i] = static_cast<jbyte>(static_cast<std::uint8_t>(working >> (8 * (8 - i))));
    env->ReleaseByteArrayElements(out, bytes, 0);
    const jobject result = env->NewObject(ids->bigInteger, ids->fromBytes, out);
    if (result == nullptr) return 0;
    env->SetObjectArrayElement(holder, 0, result);
    if (env->ExceptionCheck()) return 0;
    return rc;
}

// Stands where the library's 32-bit getter is called; through a volatile
// pointer, so the compiler can neither inline nor drop the call.
StellixError NoLibrary(StellixHandle, std::uint32_t*) {
    return 0;
}
StellixError (*volatile gNoLibrary)(StellixHandle, std::uint32_t*) = NoLibrary;

}  // namespace

extern "C" {

// ---- empty calls: the cost of reaching native code at all -------------------

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_empty(JNIEnv*, jclass) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_emptyHandle(JNIEnv*, jclass, jlong) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_emptyHolder(JNIEnv*, jclass, jlongArray) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_emptyHandleHolder(JNIEnv*, jclass, jlong, jlongArray) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_emptyHandleObjects(JNIEnv*, jclass, jlong, jobjectArray) {
    return 0;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_emptyPool(JNIEnv*, jclass, jlong, jintArray, jbyteArray) {
    return 0;
}

JNIEXPORT jstring JNICALL Java_com_orvanta_stellix_bench_Floors_emptyText(JNIEnv*, jclass, jint) {
    return nullptr;
}

// ---- holder floors: the JNI work a method cannot avoid, without the library ----

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_holderWrite(JNIEnv* env, jclass, jlongArray holder) {
    if (!CheckHolderArray(env, holder)) return 0;
    const jlong value = 0;
    env->SetLongArrayRegion(holder, 0, 1, &value);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_holderWriteHandle(JNIEnv* env, jclass, jlong handle,
                                                                               jlongArray holder) {
    if (!CheckHolderArray(env, holder)) return 0;
    const jlong value = handle;
    env->SetLongArrayRegion(holder, 0, 1, &value);
    return 0;
}

// The 32-bit getter's floor moves element 0 as the getter does, with an empty
// function called where the getter calls the library. Without a call between
// them, the read and the write back to back ran at one of two speeds (about
// 40 and 55 ns on the benchmark's machine), fixed for a JVM's whole life and
// drawn afresh by the next; a floor that moves by a third cannot be a floor.
JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_holderReadWrite(JNIEnv* env, jclass, jlong handle,
                                                                             jlongArray holder) {
    if (!CheckHolderArray(env, holder)) return 0;
    jlong element = 0;
    env->GetLongArrayRegion(holder, 0, 1, &element);
    std::uint32_t figure = 0;
    std::memcpy(&figure, &element, sizeof figure);
    const StellixError rc = gNoLibrary(NarrowHandle(handle), &figure);
    std::memcpy(&element, &figure, sizeof figure);
    env->SetLongArrayRegion(holder, 0, 1, &element);
    return rc;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_holderObject(JNIEnv* env, jclass, jlong,
                                                                          jobjectArray holder) {
    if (!CheckHolderArray(env, holder)) return 0;
    const jobject element = env->GetObjectArrayElement(holder, 0);
    if (env->ExceptionCheck()) return 0;
    env->SetObjectArrayElement(holder, 0, element);
    if (env->ExceptionCheck()) return 0;
    return 0;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_holderPool(JNIEnv* env, jclass, jlong,
                                                                        jintArray sizeHolder, jbyteArray buffer) {
    if (!CheckHolderArray(env, sizeHolder)) return 0;
    if (buffer == nullptr) {
        ThrowJavaException(env, kNullPointer, "array null");
        return 0;
    }
    jint requested = 0;
    env->GetIntArrayRegion(sizeHolder, 0, 1, &requested);
    const auto length = static_cast<std::uint32_t>(env->GetArrayLength(buffer));
    const auto size = static_cast<jint>(std::min(static_cast<std::uint32_t>(requested), length));
    jbyte* bytes = env->GetByteArrayElements(buffer, nullptr);
    if (bytes == nullptr) return 0;
    env->SetIntArrayRegion(sizeHolder, 0, 1, &size);
    env->ReleaseByteArrayElements(buffer, bytes, 0);
    return 0;
}

JNIEXPORT jstring JNICALL Java_com_orvanta_stellix_bench_Floors_textFloor(JNIEnv* env, jclass, jint) {
    return env->NewStringUTF(kErrorText);
}

// ---- the 32-bit getter as first written: the whole holder obtained and released ----

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_wholeArray(JNIEnv* env, jclass, jlong handle,
                                                                        jlongArray holder) {
    if (!CheckHolderArray(env, holder)) return 0;
    jlong* elements = env->GetLongArrayElements(holder, nullptr);
    if (elements == nullptr) return 0;
    std::uint32_t figure = 0;
    std::memcpy(&figure, elements, sizeof figure);
    const StellixError rc = Stellix_GetMemUsedMB(NarrowHandle(handle), &figure);
    std::memcpy(elements, &figure, sizeof figure);
    env->ReleaseLongArrayElements(holder, elements, 0);
    return rc;
}

// ---- the 64-bit getter, step by step ---------------------------------------------

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_steps1(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray holder) {
    return Partial<1>(env, handle, holder);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_steps2(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray holder) {
    return Partial<2>(env, handle, holder);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_steps3(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray holder) {
    return Partial<3>(env, handle, holder);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_steps4(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray holder) {
    return Partial<4>(env, handle, holder);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_steps5(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray holder) {
    return Partial<5>(env, handle, holder);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_steps6(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray holder) {
    return Partial<6>(env, handle, holder);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_steps7(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray holder) {
    return Partial<7>(env, handle, holder);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_steps8(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray holder) {
    return Partial<8>(env, handle, holder);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_steps9(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray holder) {
    return Partial<9>(env, handle, holder);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Floors_regionCodec(JNIEnv* env, jclass, jlong handle,
                                                                         jobjectArray holder) {
    return RegionCodec(env, handle, holder);
}

// ---- the library alone: its operation n times from native code ------------------

// Which operation, in the order of the main table's rows that call one.
JNIEXPORT jlong JNICALL Java_com_orvanta_stellix_bench_Floors_library(JNIEnv*, jclass, jint which, jint n) {
    constexpr StellixHandle handle = 1;
    char buffer[4096] = {};
    std::int64_t sum = 0;
    for (jint i = 0; i < n; ++i) {
        std::uint32_t figure32 = 0;
        std::uint64_t figure64 = 0;
        StellixHandle opened = 0;
        std::int32_t size = 0;
        switch (which) {
            case 0:
                sum += Stellix_UpdateInfo(handle);
                break;
            case 1:
                sum += Stellix_OpenHandle(&opened) + static_cast<std::int64_t>(opened);
                break;
            case 2:
                sum += Stellix_GetSessionId(handle, &figure64) + static_cast<std::int64_t>(figure64 & 1);
                break;
            case 3:
                sum += Stellix_GetMemUsedMB(handle, &figure32) + static_cast<std::int64_t>(figure32);
                break;
            case 4:
                sum += Stellix_GetCpuUsedMs(handle, &figure64) + static_cast<std::int64_t>(figure64 & 1);
                break;
            case 5:
            case 6:
                size = which == 5 ? 64 : 4096;
                sum += Stellix_GetResourcePoolPath(handle, &size, buffer) + size;
                break;
            case 7:
                sum += Stellix_GetErrorText(1) != nullptr ? 1 : 0;
                break;
            default:
                return -1;
        }
    }
    return sum;
}

// ---- the stand-in's scripted face ---------------------------------------------

JNIEXPORT void JNICALL Java_com_orvanta_stellix_bench_Script_scripted(JNIEnv*, jclass) {
    StellixScript_Reset();
    StellixScript_SetEnabled(1);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Script_operation(JNIEnv* env, jclass, jstring name) {
    const char* chars = env->GetStringUTFChars(name, nullptr);
    if (chars == nullptr) return -1;  // OutOfMemoryError pending
    const StellixOp op = StellixOpNamed(chars);
    env->ReleaseStringUTFChars(name, chars);
    return op == STELLIX_OP_COUNT ? -1 : static_cast<jint>(op);
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Script_operationCount(JNIEnv*, jclass) {
    return STELLIX_OP_COUNT;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_bench_Script_figureBits(JNIEnv*, jclass, jint op) {
    return StellixOpFigureBits(static_cast<StellixOp>(op));
}

JNIEXPORT void JNICALL Java_com_orvanta_stellix_bench_Script_output(JNIEnv*, jclass, jint op, jlong bits) {
    StellixScript_SetOutput(static_cast<StellixOp>(op), static_cast<std::uint64_t>(bits));
}

JNIEXPORT void JNICALL Java_com_orvanta_stellix_bench_Script_errorText(JNIEnv*, jclass, jint code) {
    StellixScript_SetErrorText(code, kErrorText);
}

JNIEXPORT jstring JNICALL Java_com_orvanta_stellix_bench_Script_floorText(JNIEnv* env, jclass) {
    return env->NewStringUTF(kErrorText);
}

JNIEXPORT void JNICALL Java_com_orvanta_stellix_bench_Script_poolPath(JNIEnv* env, jclass, jbyteArray bytes) {
    const std::string path = Bytes(env, bytes);
    StellixScript_SetPoolPath(path.data(), static_cast<std::uint32_t>(path.size()));
}

JNIEXPORT void JNICALL Java_com_orvanta_stellix_bench_Script_storesNothing(JNIEnv*, jclass, jint op) {
    StellixScript_SetStoresNothing(static_cast<StellixOp>(op));
}

JNIEXPORT jlong JNICALL Java_com_orvanta_stellix_bench_Script_lastIn(JNIEnv*, jclass, jint op) {
    return static_cast<jlong>(StellixScript_LastIn(static_cast<StellixOp>(op)));
}

}  // extern "C"
