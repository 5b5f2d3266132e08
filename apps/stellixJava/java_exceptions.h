// The one way the bridge reports a bad Java argument: a Java exception chosen
// from a fixed table, raised before the library is called.
#ifndef STELLIXJAVA_JAVA_EXCEPTIONS_H
#define STELLIXJAVA_JAVA_EXCEPTIONS_H

#include <jni.h>

#include <cstdint>

namespace stellix_java {

using JavaExceptionCode = std::int32_t;

struct JavaExceptionRow {
    JavaExceptionCode code;
    const char* className;  // as FindClass takes it
};

// Searched from the first row; the row with code 0 ends it and catches every
// code without a row of its own.
inline constexpr JavaExceptionRow JavaExceptionTable[] = {
    {1, "java/lang/OutOfMemoryError"},     {2, "java/io/IOException"},
    {3, "java/lang/RuntimeException"},     {4, "java/lang/IndexOutOfBoundsException"},
    {5, "java/lang/ArithmeticException"},  {6, "java/lang/IllegalArgumentException"},
    {7, "java/lang/NullPointerException"}, {8, "java/lang/RuntimeException"},
    {9, "java/lang/UnknownError"},         {0, "java/lang/UnknownError"},
};

inline constexpr JavaExceptionCode kIndexOutOfBounds = 4;
inline constexpr JavaExceptionCode kIllegalArgument = 6;
inline constexpr JavaExceptionCode kNullPointer = 7;

// Replaces any pending exception with a new one of the code's class. If that
// class cannot be found, the lookup's own exception is left pending instead.
void ThrowJavaException(JNIEnv* env, JavaExceptionCode code, const char* message);

// True when holder is a usable holder array (non-null, length 1 or more);
// otherwise raises the matching exception and returns false.
bool CheckHolderArray(JNIEnv* env, jarray holder);

}  // namespace stellix_java

#endif
