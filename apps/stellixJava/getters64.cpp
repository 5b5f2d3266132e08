// The three unsigned 64-bit figures. Java has no unsigned long, so each
// travels as a BigInteger in element 0 of a BigInteger[] holder: read into a
// working value, handed to the library, and written back as a new BigInteger.
// No class or member is looked up after a getter's first call (java_ids.h).
//
// Two ways to the same result. Where the jar's Java half of these getters
// (com.orvanta.stellix.Getters64) can be had, a getter is one call into it:
// the BigInteger work runs there as compiled Java, and the library is called
// back through a native method bound here. Without it (a JVM whose
// StellixInternalJNI comes without that class), the work is done through JNI
// calls, one at a time, in this file.
#include <atomic>
#include <cstdint>

#include "com_orvanta_stellix_StellixInternalJNI.h"
#include "handle_conversion.h"
#include "java_exceptions.h"
#include "java_ids.h"
#include "stellix/stellix.h"

using namespace stellix_java;

namespace {

using Getter64 = StellixError (*)(StellixHandle, std::uint64_t*);

// The operations in the order the Java half numbers them.
constexpr Getter64 kOperations[] = {Stellix_GetCpuUsedMs, Stellix_GetElapsedMs, Stellix_GetMemShares64};
constexpr jint kOperationCount = static_cast<jint>(sizeof kOperations / sizeof kOperations[0]);

// Getters64.call(long handle, int operation, long working, int[] result):
// the library operation handed the address of a working value set from
// working; the value it leaves returned, and its result code stored in
// result[0] only when it is not 0. A call that succeeds makes no JNI call:
// each would cost a fence waiting on the stores of the objects the Java half
// has just allocated.
jlong JNICALL CallFromJava(JNIEnv* env, jclass, jlong handle, jint operation, jlong working, jintArray result) {
    if (operation < 0 || operation >= kOperationCount || result == nullptr) {
        ThrowJavaException(env, kIllegalArgument, "no such operation");
        return 0;
    }
    auto value = static_cast<std::uint64_t>(working);
    const StellixError rc = kOperations[operation](NarrowHandle(handle), &value);
    if (rc != 0) {
        const jint code = rc;
        env->SetIntArrayRegion(result, 0, 1, &code);  // length 1: the Java half makes it
    }
    return static_cast<jlong>(value);
}

// The Java half: its class (a global reference) and its get method, found and
// its native bound at the first 64-bit call. Any failure on the way means the
// JNI way for good, its exception cleared: the Java half is a shortcut, and
// the JNI way gives the same answers and raises the same exceptions.
class JavaHalf {
public:
    bool Get(JNIEnv* env, jclass* cls, jmethodID* get) {
        int state = state_.load(std::memory_order_acquire);
        if (state == kUnknown) state = Resolve(env);
        if (state != kPresent) return false;
        *cls = cls_.load(std::memory_order_relaxed);
        *get = get_.load(std::memory_order_relaxed);
        return true;
    }

private:
    enum : int { kUnknown, kPresent, kAbsent };

    int Resolve(JNIEnv* env) {
        // FindClass from within a native method of StellixInternalJNI looks
        // in that class's own loader, where the jar keeps the Java half.
        const jclass local = env->FindClass("com/orvanta/stellix/Getters64");
        if (local == nullptr) return Absent(env);
        const jmethodID get = env->GetStaticMethodID(local, "get", "([Ljava/math/BigInteger;JI)I");
        if (get == nullptr) return Absent(env);
        const JNINativeMethod natives[] = {
            {const_cast<char*>("call"), const_cast<char*>("(JIJ[I)J"), reinterpret_cast<void*>(&CallFromJava)}};
        // Binding it twice, as two threads racing here do, binds the same function.
        if (env->RegisterNatives(local, natives, 1) != JNI_OK) return Absent(env);
        const auto global = static_cast<jclass>(env->NewGlobalRef(local));
        if (global == nullptr) return Absent(env);
        env->DeleteLocalRef(local);
        jclass expected = nullptr;
        if (!cls_.compare_exchange_strong(expected, global, std::memory_order_acq_rel)) {
            env->DeleteGlobalRef(global);  // another thread's is published: ours is one too many
        }
        get_.store(get, std::memory_order_relaxed);
        state_.store(kPresent, std::memory_order_release);  // cls_ and get_ are seen with it
        return kPresent;
    }

    int Absent(JNIEnv* env) {
        env->ExceptionClear();
        state_.store(kAbsent, std::memory_order_release);
        return kAbsent;
    }

    std::atomic<int> state_{kUnknown};
    std::atomic<jclass> cls_{nullptr};
    std::atomic<jmethodID> get_{nullptr};
};

JavaHalf gJavaHalf;

// BigInteger's own state, where the running JDK has it as every JDK since 1.3
// does: the sign (-1, 0, 1) and the magnitude's big-endian 32-bit words
// without leading zeros. Read from an object whose class is BigInteger
// itself, the fields give the fold without a Java call. Fields are only read,
// never written (newer JDKs' JNI checks refuse writes of final fields), so the
// new element is made by one Java call: a constructor from a long up to
// 2^63 - 1, Long's unsigned helper above (one call instead of a magnitude
// array made, filled and handed to a constructor). A JDK without the fields
// gets the portable path, decided once.
class BigIntegerInternals {
public:
    // True with the IDs set where the JDK has them; false where it does not,
    // or (with the exception pending, *failed set) where a lookup failed.
    struct Ids {
        jfieldID signum;
        jfieldID magnitude;
        jmethodID fromLong;       // BigInteger(long): 1 to 2^63 - 1 (given 0 it makes a zero of sign 1)
        jmethodID fromMagnitude;  // BigInteger(int[] magnitude, int signum), the array kept as it is
        jmethodID toUnsigned;     // static Long.toUnsignedBigInteger(long), or null where the JDK has none
    };

    bool Get(JNIEnv* env, Ids* ids, bool* failed) {
        *failed = false;
        int state = state_.load(std::memory_order_acquire);
        if (state == kUnknown) state = Resolve(env, failed);
        if (state != kPresent) return false;
        ids->signum = signum_.load(std::memory_order_relaxed);
        ids->magnitude = magnitude_.load(std::memory_order_relaxed);
        ids->fromLong = fromLong_.load(std::memory_order_relaxed);
        ids->fromMagnitude = fromMagnitude_.load(std::memory_order_relaxed);
        ids->toUnsigned = toUnsigned_.load(std::memory_order_relaxed);
        return true;
    }

private:
    enum : int { kUnknown, kPresent, kAbsent };

    int Resolve(JNIEnv* env, bool* failed) {
        const jclass cls = gBigInteger.Get(env);
        if (cls == nullptr) {
            *failed = true;
            return kUnknown;
        }
        // A field missing, or of another type, raises NoSuchFieldError: that
        // JDK is read the portable way, and the lookup's exception is ours.
        const jfieldID signum = env->GetFieldID(cls, "signum", "I");
        const jfieldID magnitude = signum != nullptr ? env->GetFieldID(cls, "mag", "[I") : nullptr;
        if (magnitude == nullptr) {
            env->ExceptionClear();
            state_.store(kAbsent, std::memory_order_release);
            return kAbsent;
        }
        // The constructors go with the fields: not finding one is a failure
        // like any other lookup's, left pending.
        const jmethodID fromLong = env->GetMethodID(cls, "<init>", "(J)V");
        const jmethodID fromMagnitude = fromLong != nullptr ? env->GetMethodID(cls, "<init>", "([II)V") : nullptr;
        if (fromMagnitude == nullptr) {
            *failed = true;
            return kUnknown;
        }
        // 2^63 and above in one Java call where Long has its private helper
        // (every JDK since 8); without it, a magnitude array and a constructor.
        const jclass longClass = gLong.Get(env);
        if (longClass == nullptr) {
            *failed = true;
            return kUnknown;
        }
        const jmethodID toUnsigned =
            env->GetStaticMethodID(longClass, "toUnsignedBigInteger", "(J)Ljava/math/BigInteger;");
        if (toUnsigned == nullptr) env->ExceptionClear();
        signum_.store(signum, std::memory_order_relaxed);
        magnitude_.store(magnitude, std::memory_order_relaxed);
        fromLong_.store(fromLong, std::memory_order_relaxed);
        fromMagnitude_.store(fromMagnitude, std::memory_order_relaxed);
        toUnsigned_.store(toUnsigned, std::memory_order_relaxed);
        state_.store(kPresent, std::memory_order_release);  // the IDs above are seen with it
        return kPresent;
    }

    std::atomic<int> state_{kUnknown};
    std::atomic<jfieldID> signum_{nullptr};
    std::atomic<jfieldID> magnitude_{nullptr};
    std::atomic<jmethodID> fromLong_{nullptr};
    std::atomic<jmethodID> fromMagnitude_{nullptr};
    std::atomic<jmethodID> toUnsigned_{nullptr};
};

BigIntegerInternals gInternals;

// The two directions between a BigInteger and an unsigned 64-bit integer.
namespace UnsignedBigIntegerCodec {

// The fold of the byte form, from the sign and the magnitude's last two words.
// The byte form is the two's complement in the fewest bytes that hold the
// sign, so a non-negative value folds to its low 64 bits, and a negative one
// to the low 64 bits of its two's complement, cut to the form's length where
// that is under eight bytes: -1 (0xFF) is 255.
std::uint64_t FoldOf(jint signum, jsize words, std::uint64_t low) {
    if (signum >= 0) return low;
    std::uint64_t folded = ~low + 1;
    if (words <= 2) {  // |value| = low, under 2^64
        // A negative value's bit length is that of |value| - 1; its form has
        // bitLength / 8 + 1 bytes.
        int bits = 0;
        for (std::uint64_t rest = low - 1; rest != 0; rest >>= 1) ++bits;
        const int bytes = bits / 8 + 1;
        if (bytes < 8) folded &= (std::uint64_t{1} << (8 * bytes)) - 1;
    }
    return folded;
}

// Read, for an object whose class is BigInteger itself: its fields, no Java call.
// False when its magnitude is not there to read (never for a constructed one).
bool ReadFields(JNIEnv* env, jobject value, jfieldID signumField, jfieldID magnitudeField, std::uint64_t* out) {
    const jint signum = env->GetIntField(value, signumField);
    const auto magnitude = static_cast<jintArray>(env->GetObjectField(value, magnitudeField));
    if (magnitude == nullptr) return false;
    const jsize words = env->GetArrayLength(magnitude);
    jint last[2] = {0, 0};
    const jsize take = words < 2 ? words : 2;
    env->GetIntArrayRegion(magnitude, words - take, take, last + (2 - take));  // within bounds: cannot fail
    const std::uint64_t low =
        (std::uint64_t{static_cast<std::uint32_t>(last[0])} << 32) | static_cast<std::uint32_t>(last[1]);
    *out = FoldOf(signum, words, low);
    return true;
}

// Read, for any BigInteger: folds every byte of value.toByteArray() in,
// unsigned and without sign extension, so only the last eight survive: 0 to
// 2^64 - 1 read exactly, larger values modulo 2^64, and -1 (0xFF) as 255. A
// subclass's own toByteArray is called, whatever it does. False with an
// exception pending when a Java call fails.
bool ReadByteForm(JNIEnv* env, jobject value, std::uint64_t* out) {
    const jmethodID toByteArray = gBigIntegerToByteArray.Get(env);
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

// Write, by one Java call: a new BigInteger equal to value read as unsigned.
// Null with an exception pending when a Java call fails.
jobject WriteByJavaCall(JNIEnv* env, jclass cls, const BigIntegerInternals::Ids& ids, std::uint64_t value) {
    constexpr auto kLargestLong = static_cast<std::uint64_t>(INT64_MAX);
    if (value != 0 && value <= kLargestLong) return env->NewObject(cls, ids.fromLong, static_cast<jlong>(value));
    // The helper builds its result by shift and add: a new object every time.
    if (value > kLargestLong && ids.toUnsigned != nullptr) {
        const jclass longClass = gLong.Get(env);  // known since the IDs were found: no lookup
        if (longClass == nullptr) return nullptr;
        const jobject made = env->CallStaticObjectMethod(longClass, ids.toUnsigned, static_cast<jlong>(value));
        return env->ExceptionCheck() ? nullptr : made;
    }
    // 0 has no words; 2^63 and above two, the first never 0.
    const jsize words = value == 0 ? 0 : 2;
    const jintArray magnitude = env->NewIntArray(words);
    if (magnitude == nullptr) return nullptr;
    const jint both[2] = {static_cast<jint>(static_cast<std::uint32_t>(value >> 32)),
                          static_cast<jint>(static_cast<std::uint32_t>(value))};
    if (words != 0) env->SetIntArrayRegion(magnitude, 0, words, both);  // within bounds: cannot fail
    return env->NewObject(cls, ids.fromMagnitude, magnitude, jint{1});
}

// Write, portable: a new BigInteger equal to value read as unsigned: nine
// bytes, the first 0, so the two's-complement form is never negative. Null
// with an exception pending when a Java call fails.
jobject WriteByteForm(JNIEnv* env, std::uint64_t value) {
    const jbyteArray form = env->NewByteArray(9);
    if (form == nullptr) return nullptr;
    jbyte* bytes = env->GetByteArrayElements(form, nullptr);
    if (bytes == nullptr) return nullptr;
    const jclass cls = gBigInteger.Get(env);
    const jmethodID constructor = cls != nullptr ? gBigIntegerFromBytes.Get(env) : nullptr;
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

jint Get64(JNIEnv* env, jlong handle, jobjectArray holder, jint which) {
    if (holder == nullptr) {
        ThrowJavaException(env, kNullPointer, "array null");
        return 0;
    }
    jclass javaHalf = nullptr;
    jmethodID get = nullptr;
    if (gJavaHalf.Get(env, &javaHalf, &get)) {
        // Nothing follows: whatever the Java half raised is left for the caller.
        return env->CallStaticIntMethod(javaHalf, get, holder, handle, which);
    }
    // Fetched without asking the length first: an empty holder is the one
    // way this fails, and its ArrayIndexOutOfBoundsException is replaced by
    // the holder check's own exception. A null is asked about only then.
    const jobject element = env->GetObjectArrayElement(holder, 0);
    if (element == nullptr) {
        if (env->ExceptionCheck()) {
            ThrowJavaException(env, kIndexOutOfBounds, "Array must contain at least 1 element");
        } else {
            ThrowJavaException(env, kNullPointer, "array element null");
        }
        return 0;
    }
    BigIntegerInternals::Ids ids{};
    bool failed = false;
    const bool internals = gInternals.Get(env, &ids, &failed);
    if (failed) return 0;
    const jclass cls = internals ? gBigInteger.Get(env) : nullptr;  // known by now: no lookup
    // A subclass may override toByteArray: only BigInteger itself is read by its fields.
    const bool exact = internals && env->IsSameObject(env->GetObjectClass(element), cls);
    std::uint64_t working = 0;
    if (!(exact && UnsignedBigIntegerCodec::ReadFields(env, element, ids.signum, ids.magnitude, &working)) &&
        !UnsignedBigIntegerCodec::ReadByteForm(env, element, &working)) {
        return 0;
    }
    const StellixError rc = kOperations[which](NarrowHandle(handle), &working);
    const jobject result = internals ? UnsignedBigIntegerCodec::WriteByJavaCall(env, cls, ids, working)
                                     : UnsignedBigIntegerCodec::WriteByteForm(env, working);
    if (result == nullptr) return 0;
    // Throws ArrayStoreException when the holder's type is a BigInteger
    // subclass. Nothing follows either way, and Java discards what a native
    // method returns with an exception pending, so it is not asked about.
    env->SetObjectArrayElement(holder, 0, result);
    return rc;
}

}  // namespace

// static native int Stellix_GetX(long handle, BigInteger[] value), one line each:
// the export's full name, then the library operation's place in kOperations.
#define GETTER64(exportName, which)                                                          \
  JNIEXPORT jint JNICALL exportName(JNIEnv* env, jclass, jlong handle, jobjectArray value) { \
    return Get64(env, handle, value, which);                                                 \
  }

GETTER64(Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetCpuUsedMs, 0)
GETTER64(Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetElapsedMs, 1)
GETTER64(Java_com_orvanta_stellix_StellixInternalJNI_Stellix_1GetMemShares64, 2)

#undef GETTER64
