// The Java classes and member IDs the bridge uses, each found on its first
// use and kept for every call after: a class and method lookup costs more
// than a whole getter.
//
// Nothing runs at load (no JNI_OnLoad, no constructor: every object here is
// constant-initialised), nothing locks and nothing is per thread. A slot is
// published with one atomic store; two threads that resolve it at once both
// get a valid answer, and the one whose global reference lost the race
// deletes its own.
#ifndef STELLIXJAVA_JAVA_IDS_H
#define STELLIXJAVA_JAVA_IDS_H

#include <jni.h>

#include <atomic>

namespace stellix_java {

// A class as a global reference. The classes named here are the boot loader's,
// never unloaded, so their member IDs stay valid as long as the reference.
class JavaClass {
public:
    constexpr explicit JavaClass(const char* name) : name_(name) {}
    JavaClass(const JavaClass&) = delete;
    JavaClass& operator=(const JavaClass&) = delete;

    // Null with the lookup's exception pending when the class cannot be had.
    jclass Get(JNIEnv* env) {
        const jclass known = cls_.load(std::memory_order_acquire);
        return known != nullptr ? known : Resolve(env);
    }

private:
    jclass Resolve(JNIEnv* env);

    const char* name_;
    std::atomic<jclass> cls_{nullptr};
};

// An instance method or constructor of a JavaClass.
class JavaMethod {
public:
    constexpr JavaMethod(JavaClass& owner, const char* name, const char* signature)
        : owner_(owner), name_(name), signature_(signature) {}
    JavaMethod(const JavaMethod&) = delete;
    JavaMethod& operator=(const JavaMethod&) = delete;

    // Null with the lookup's exception pending when the method cannot be had.
    jmethodID Get(JNIEnv* env) {
        const jmethodID known = id_.load(std::memory_order_acquire);
        return known != nullptr ? known : Resolve(env);
    }

private:
    jmethodID Resolve(JNIEnv* env);

    JavaClass& owner_;
    const char* name_;
    const char* signature_;
    std::atomic<jmethodID> id_{nullptr};
};

// java.math.BigInteger, its public methods, and the private members the fast
// read and write use where the running JDK has them (see getters64.cpp).
extern JavaClass gBigInteger;
extern JavaMethod gBigIntegerToByteArray;  // byte[] toByteArray()
extern JavaMethod gBigIntegerFromBytes;    // BigInteger(byte[])
extern JavaClass gLong;                    // java.lang.Long, for its unsigned helper

}  // namespace stellix_java

#endif
