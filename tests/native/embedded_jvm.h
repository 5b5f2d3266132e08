// One JVM for the whole test program, created through the invocation API.
#ifndef STELLIX_TESTS_EMBEDDED_JVM_H
#define STELLIX_TESTS_EMBEDDED_JVM_H

#include <jni.h>

// The main thread's JNIEnv of the embedded JVM (created with -Xcheck:jni).
JNIEnv* TestJniEnv();

// Runs each test inside its own local frame, so references never pile up.
class LocalFrame {
public:
    explicit LocalFrame(JNIEnv* env) : env_(env) { env_->PushLocalFrame(64); }
    ~LocalFrame() {
        env_->ExceptionClear();
        env_->PopLocalFrame(nullptr);
    }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

private:
    JNIEnv* env_;
};

#endif
