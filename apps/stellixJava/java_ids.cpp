#include "java_ids.h"

namespace stellix_java {

JavaClass gBigInteger{"java/math/BigInteger"};
JavaMethod gBigIntegerToByteArray{gBigInteger, "toByteArray", "()[B"};
JavaMethod gBigIntegerFromBytes{gBigInteger, "<init>", "([B)V"};
JavaClass gLong{"java/lang/Long"};

jclass JavaClass::Resolve(JNIEnv* env) {
    const jclass local = env->FindClass(name_);
    if (local == nullptr) return nullptr;
    const auto global = static_cast<jclass>(env->NewGlobalRef(local));
    // Without a global reference (the runtime out of memory) this call still
    // has the local one, which the runtime frees when the call returns.
    if (global == nullptr) return local;
    env->DeleteLocalRef(local);
    jclass expected = nullptr;
    if (cls_.compare_exchange_strong(expected, global, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return global;
    }
    env->DeleteGlobalRef(global);  // another thread's is published: ours is one too many
    return expected;
}

jmethodID JavaMethod::Resolve(JNIEnv* env) {
    const jclass cls = owner_.Get(env);
    if (cls == nullptr) return nullptr;
    const jmethodID id = env->GetMethodID(cls, name_, signature_);
    // Racing threads find the same ID: storing it twice is harmless.
    if (id != nullptr) id_.store(id, std::memory_order_release);
    return id;
}

}  // namespace stellix_java
