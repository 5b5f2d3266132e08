#include "java_exceptions.h"

namespace stellix_java {

void ThrowJavaException(JNIEnv* env, JavaExceptionCode code, const char* message) {
    const JavaExceptionRow* row = JavaExceptionTable;
    while (row->code != code && row->code != 0) ++row;
    env->ExceptionClear();
    // Looked up on every call: the bridge holds no global references.
    const jclass cls = env->FindClass(row->className);
    if (cls != nullptr) env->ThrowNew(cls, message);
}

bool CheckHolderArray(JNIEnv* env, jarray holder) {
    if (holder == nullptr) {
        ThrowJavaException(env, kNullPointer, "array null");
        return false;
    }
    if (env->GetArrayLength(holder) == 0) {
        ThrowJavaException(env, kIndexOutOfBounds, "Array must contain at least 1 element");
        return false;
    }
    return true;
}

}  // namespace stellix_java
