// stellixJniFaults: a JVMTI agent that wraps entries of the JNI function table,
// so that tests can make the bridge's Nth call of a JNI function fail the way
// a real JVM fails it (null with the runtime's exception pending), and count
// what the bridge obtains, creates and releases. Only calls made from the
// bridge's own code are counted or failed; the JDK's native code and the test
// support library go straight through.
//
// Loaded with -agentpath:<this library>; the Java class
// com.orvanta.stellix.jnifaults.JniFaults controls it through the same library.
#include <dlfcn.h>
#include <jni.h>
#include <jvmti.h>
#include <link.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "com_orvanta_stellix_jnifaults_JniFaults.h"

namespace {

// The JNI functions the bridge calls, in one list: each is counted; those
// with a failure mode (the comment says which exception) can be failed.
#define STELLIX_WRAPPED_FUNCTIONS(X)                \
  X(FindClass) /* NoClassDefFoundError */           \
  X(ThrowNew)  /* OutOfMemoryError, JNI_ERR */      \
  X(ExceptionClear)                                 \
  X(ExceptionCheck)                                 \
  X(ExceptionOccurred)                              \
  X(DeleteLocalRef)                                 \
  X(GetArrayLength)                                 \
  X(GetObjectArrayElement)                          \
  X(SetObjectArrayElement)                          \
  X(GetObjectClass)                                 \
  X(GetObjectField)                                 \
  X(GetMethodID)       /* NoSuchMethodError */      \
  X(GetStaticMethodID) /* NoSuchMethodError */      \
  X(CallObjectMethodV)                              \
  X(CallStaticObjectMethodV) /* OutOfMemoryError */ \
  X(CallStaticIntMethodV)    /* OutOfMemoryError */ \
  X(RegisterNatives)         /* OutOfMemoryError */ \
  X(NewObjectV)              /* OutOfMemoryError */ \
  X(NewByteArray)            /* OutOfMemoryError */ \
  X(NewStringUTF)            /* OutOfMemoryError */ \
  X(GetByteArrayElements)    /* OutOfMemoryError */ \
  X(ReleaseByteArrayElements)                       \
  X(GetLongArrayElements) /* OutOfMemoryError */    \
  X(ReleaseLongArrayElements)                       \
  X(GetIntArrayElements) /* OutOfMemoryError */     \
  X(ReleaseIntArrayElements)                        \
  X(GetLongArrayRegion)                             \
  X(SetLongArrayRegion)                             \
  X(GetIntArrayRegion)                              \
  X(SetIntArrayRegion)

enum Function : int {
#define X(name) k##name,
    STELLIX_WRAPPED_FUNCTIONS(X)
#undef X
        kFunctionCount
};

constexpr const char* kFunctionNames[] = {
#define X(name) #name,
    STELLIX_WRAPPED_FUNCTIONS(X)
#undef X
};

// JNI allows these with an exception pending; every other call then is a fault of the caller.
bool AllowedWithPendingException(Function f) {
    switch (f) {
        case kExceptionClear:
        case kExceptionCheck:
        case kExceptionOccurred:
        case kDeleteLocalRef:
        case kReleaseByteArrayElements:
        case kReleaseLongArrayElements:
        case kReleaseIntArrayElements:
            return true;
        default:
            return false;
    }
}

struct State {
    std::atomic<bool> installed{false};
    JNINativeInterface_ original{};  // the table as the JVM had it, copied before wrapping
    std::atomic<std::uintptr_t> bridgeBegin{0}, bridgeEnd{0};
    std::atomic<std::uint64_t> calls[kFunctionCount]{};
    std::atomic<int> armedFunction{-1};
    std::atomic<std::uint64_t> armedNth{0};
    std::atomic<bool> fired{false};
    std::atomic<std::int64_t> elementsHeld{0};    // Get<Type>ArrayElements minus releases
    std::atomic<std::int64_t> localRefs{0};       // local references handed to the bridge, minus deletions
    std::atomic<std::uint64_t> pendingFaults{0};  // calls made with an exception pending that JNI forbids
    std::atomic<int> firstPendingFault{-1};
};

State g;
jvmtiEnv* g_jvmti = nullptr;

// The class the agent's "hide=<name>" option names, as FindClass takes it:
// the bridge's FindClass of it fails as in a JVM without it (empty: none).
char g_hidden[256] = "";

// Set by the test around each bridge call it makes on this thread.
thread_local bool t_inBridgeCall = false;

constexpr const char kBridgeClass[] = "Lcom/orvanta/stellix/StellixInternalJNI;";

// Whether the innermost Java frame of this thread is one of the bridge's native methods.
bool InBridgeNativeFrame() {
    jmethodID method = nullptr;
    jlocation location = 0;
    if (g_jvmti == nullptr || g_jvmti->GetFrameLocation(nullptr, 0, &method, &location) != JVMTI_ERROR_NONE) {
        return false;
    }
    jboolean isNative = JNI_FALSE;
    jclass declaring = nullptr;
    if (g_jvmti->IsMethodNative(method, &isNative) != JVMTI_ERROR_NONE || isNative != JNI_TRUE ||
        g_jvmti->GetMethodDeclaringClass(method, &declaring) != JVMTI_ERROR_NONE) {
        return false;
    }
    char* signature = nullptr;
    bool ours = false;
    if (g_jvmti->GetClassSignature(declaring, &signature, nullptr) == JVMTI_ERROR_NONE) {
        ours = std::strcmp(signature, kBridgeClass) == 0;
        g_jvmti->Deallocate(reinterpret_cast<unsigned char*>(signature));
    }
    return ours;
}

// A call from the bridge returns into the bridge, unless the bridge made it
// as its last act (return env->NewStringUTF(...)): such a tail call returns
// straight to the JVM's generated code, which belongs to no shared object.
// The JDK's own natives tail-call too (Object.getClass, which newer JDKs'
// reflection calls on its way into the bridge), so a call that returns into
// generated code is the bridge's only while one of its native methods is the
// innermost Java frame. Native code elsewhere (the JDK's libraries, the test
// support) does not count.
bool FromBridge(const void* caller) {
    const auto a = reinterpret_cast<std::uintptr_t>(caller);
    if (a >= g.bridgeBegin.load(std::memory_order_relaxed) && a < g.bridgeEnd.load(std::memory_order_relaxed)) {
        return true;
    }
    Dl_info info;
    return t_inBridgeCall && dladdr(caller, &info) == 0 && InBridgeNativeFrame();
}

// Counts a call from the bridge, notes a forbidden pending exception, and
// says whether this call is the one armed to fail.
bool Enter(JNIEnv* env, Function f) {
    const std::uint64_t n = g.calls[f].fetch_add(1) + 1;
    if (!AllowedWithPendingException(f) && g.original.ExceptionCheck(env)) {
        g.pendingFaults.fetch_add(1);
        int none = -1;
        g.firstPendingFault.compare_exchange_strong(none, f);
    }
    if (g.armedFunction.load() == f && g.armedNth.load() == n) {
        g.armedFunction.store(-1);
        g.fired.store(true);
        return true;
    }
    return false;
}

// Leaves the exception a real JVM would leave for this failure pending.
void Raise(JNIEnv* env, const char* className, const char* detail) {
    const jclass cls = g.original.FindClass(env, className);
    if (cls == nullptr) return;  // its own exception is pending then
    char message[256];
    std::snprintf(message, sizeof message, "%s (injected by stellixJniFaults)", detail);
    g.original.ThrowNew(env, cls, message);
    g.original.DeleteLocalRef(env, cls);
}

void RaiseOutOfMemory(JNIEnv* env, Function f) {
    Raise(env, "java/lang/OutOfMemoryError", kFunctionNames[f]);
}

template <class Ref>
Ref Created(Ref ref) {
    if (ref != nullptr) g.localRefs.fetch_add(1);
    return ref;
}

#define CALLER __builtin_return_address(0)

jclass JNICALL WrapFindClass(JNIEnv* env, const char* name) {
    // Only the bridge asks for the hidden class by name: whoever asks, it is
    // not there, and the lookup is neither counted nor one that can be armed.
    if (g_hidden[0] != '\0' && std::strcmp(name, g_hidden) == 0) {
        Raise(env, "java/lang/NoClassDefFoundError", name);
        return nullptr;
    }
    if (!FromBridge(CALLER)) return g.original.FindClass(env, name);
    if (Enter(env, kFindClass)) {
        Raise(env, "java/lang/NoClassDefFoundError", name);
        return nullptr;
    }
    return Created(g.original.FindClass(env, name));
}

jint JNICALL WrapThrowNew(JNIEnv* env, jclass cls, const char* message) {
    if (!FromBridge(CALLER)) return g.original.ThrowNew(env, cls, message);
    if (Enter(env, kThrowNew)) {
        // Making the exception object failed: the allocation's error is what is pending.
        RaiseOutOfMemory(env, kThrowNew);
        return JNI_ERR;
    }
    return g.original.ThrowNew(env, cls, message);
}

void JNICALL WrapExceptionClear(JNIEnv* env) {
    if (FromBridge(CALLER)) Enter(env, kExceptionClear);
    g.original.ExceptionClear(env);
}

jboolean JNICALL WrapExceptionCheck(JNIEnv* env) {
    if (FromBridge(CALLER)) Enter(env, kExceptionCheck);
    return g.original.ExceptionCheck(env);
}

jthrowable JNICALL WrapExceptionOccurred(JNIEnv* env) {
    if (!FromBridge(CALLER)) return g.original.ExceptionOccurred(env);
    Enter(env, kExceptionOccurred);
    return Created(g.original.ExceptionOccurred(env));
}

void JNICALL WrapDeleteLocalRef(JNIEnv* env, jobject ref) {
    if (FromBridge(CALLER)) {
        Enter(env, kDeleteLocalRef);
        if (ref != nullptr) g.localRefs.fetch_sub(1);
    }
    g.original.DeleteLocalRef(env, ref);
}

jsize JNICALL WrapGetArrayLength(JNIEnv* env, jarray array) {
    if (FromBridge(CALLER)) Enter(env, kGetArrayLength);
    return g.original.GetArrayLength(env, array);
}

jobject JNICALL WrapGetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index) {
    if (!FromBridge(CALLER)) return g.original.GetObjectArrayElement(env, array, index);
    Enter(env, kGetObjectArrayElement);
    return Created(g.original.GetObjectArrayElement(env, array, index));
}

void JNICALL WrapSetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index, jobject value) {
    if (FromBridge(CALLER)) Enter(env, kSetObjectArrayElement);
    g.original.SetObjectArrayElement(env, array, index, value);
}

jclass JNICALL WrapGetObjectClass(JNIEnv* env, jobject object) {
    if (!FromBridge(CALLER)) return g.original.GetObjectClass(env, object);
    Enter(env, kGetObjectClass);
    return Created(g.original.GetObjectClass(env, object));
}

jmethodID JNICALL WrapGetMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    if (!FromBridge(CALLER)) return g.original.GetMethodID(env, cls, name, signature);
    if (Enter(env, kGetMethodID)) {
        Raise(env, "java/lang/NoSuchMethodError", name);
        return nullptr;
    }
    return g.original.GetMethodID(env, cls, name, signature);
}

jmethodID JNICALL WrapGetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    if (!FromBridge(CALLER)) return g.original.GetStaticMethodID(env, cls, name, signature);
    if (Enter(env, kGetStaticMethodID)) {
        Raise(env, "java/lang/NoSuchMethodError", name);
        return nullptr;
    }
    return g.original.GetStaticMethodID(env, cls, name, signature);
}

// A static factory's failure is the Java code's own: an OutOfMemoryError from its allocation.
jobject CallStaticObjectMethodFrom(const void* caller, JNIEnv* env, jclass cls, jmethodID method, va_list args) {
    if (!FromBridge(caller)) return g.original.CallStaticObjectMethodV(env, cls, method, args);
    if (Enter(env, kCallStaticObjectMethodV)) {
        RaiseOutOfMemory(env, kCallStaticObjectMethodV);
        return nullptr;
    }
    return Created(g.original.CallStaticObjectMethodV(env, cls, method, args));
}

jint CallStaticIntMethodFrom(const void* caller, JNIEnv* env, jclass cls, jmethodID method, va_list args) {
    if (!FromBridge(caller)) return g.original.CallStaticIntMethodV(env, cls, method, args);
    if (Enter(env, kCallStaticIntMethodV)) {
        RaiseOutOfMemory(env, kCallStaticIntMethodV);
        return 0;
    }
    return g.original.CallStaticIntMethodV(env, cls, method, args);
}

jint JNICALL WrapRegisterNatives(JNIEnv* env, jclass cls, const JNINativeMethod* methods, jint count) {
    if (!FromBridge(CALLER)) return g.original.RegisterNatives(env, cls, methods, count);
    if (Enter(env, kRegisterNatives)) {
        RaiseOutOfMemory(env, kRegisterNatives);
        return JNI_ERR;
    }
    return g.original.RegisterNatives(env, cls, methods, count);
}

jobject CallObjectMethodFrom(const void* caller, JNIEnv* env, jobject object, jmethodID method, va_list args) {
    if (!FromBridge(caller)) return g.original.CallObjectMethodV(env, object, method, args);
    Enter(env, kCallObjectMethodV);
    return Created(g.original.CallObjectMethodV(env, object, method, args));
}

jobject NewObjectFrom(const void* caller, JNIEnv* env, jclass cls, jmethodID constructor, va_list args) {
    if (!FromBridge(caller)) return g.original.NewObjectV(env, cls, constructor, args);
    if (Enter(env, kNewObjectV)) {
        RaiseOutOfMemory(env, kNewObjectV);
        return nullptr;
    }
    return Created(g.original.NewObjectV(env, cls, constructor, args));
}

// The V form and the "..." form of a Call/New function, both through its
// <Name>From(caller, ...) above, with the caller the bridge's own code.
#define STELLIX_CALL_FORMS(Result, Name, Target)                                             \
  Result JNICALL Wrap##Name##V(JNIEnv* env, Target target, jmethodID method, va_list args) { \
    return Name##From(CALLER, env, target, method, args);                                    \
  }                                                                                          \
  Result JNICALL Wrap##Name(JNIEnv* env, Target target, jmethodID method, ...) {             \
    va_list args;                                                                            \
    va_start(args, method);                                                                  \
    const Result result = Name##From(CALLER, env, target, method, args);                     \
    va_end(args);                                                                            \
    return result;                                                                           \
  }

STELLIX_CALL_FORMS(jobject, CallStaticObjectMethod, jclass)
STELLIX_CALL_FORMS(jint, CallStaticIntMethod, jclass)
STELLIX_CALL_FORMS(jobject, CallObjectMethod, jobject)
STELLIX_CALL_FORMS(jobject, NewObject, jclass)
#undef STELLIX_CALL_FORMS

jbyteArray JNICALL WrapNewByteArray(JNIEnv* env, jsize length) {
    if (!FromBridge(CALLER)) return g.original.NewByteArray(env, length);
    if (Enter(env, kNewByteArray)) {
        RaiseOutOfMemory(env, kNewByteArray);
        return nullptr;
    }
    return Created(g.original.NewByteArray(env, length));
}

jstring JNICALL WrapNewStringUTF(JNIEnv* env, const char* utf) {
    if (!FromBridge(CALLER)) return g.original.NewStringUTF(env, utf);
    if (Enter(env, kNewStringUTF)) {
        RaiseOutOfMemory(env, kNewStringUTF);
        return nullptr;
    }
    return Created(g.original.NewStringUTF(env, utf));
}

// Get<Type>ArrayElements and its release, for the three element types the bridge uses.
#define STELLIX_ELEMENTS(Type, ArrayType, ElementType)                                                            \
  ElementType* JNICALL WrapGet##Type##ArrayElements(JNIEnv* env, ArrayType array, jboolean* isCopy) {             \
    if (!FromBridge(CALLER)) return g.original.Get##Type##ArrayElements(env, array, isCopy);                      \
    if (Enter(env, kGet##Type##ArrayElements)) {                                                                  \
      RaiseOutOfMemory(env, kGet##Type##ArrayElements);                                                           \
      return nullptr;                                                                                             \
    }                                                                                                             \
    ElementType* elements = g.original.Get##Type##ArrayElements(env, array, isCopy);                              \
    if (elements != nullptr) g.elementsHeld.fetch_add(1);                                                         \
    return elements;                                                                                              \
  }                                                                                                               \
  void JNICALL WrapRelease##Type##ArrayElements(JNIEnv* env, ArrayType array, ElementType* elements, jint mode) { \
    if (FromBridge(CALLER)) {                                                                                     \
      Enter(env, kRelease##Type##ArrayElements);                                                                  \
      if (mode != JNI_COMMIT) g.elementsHeld.fetch_sub(1);                                                        \
    }                                                                                                             \
    g.original.Release##Type##ArrayElements(env, array, elements, mode);                                          \
  }

STELLIX_ELEMENTS(Byte, jbyteArray, jbyte)
STELLIX_ELEMENTS(Long, jlongArray, jlong)
STELLIX_ELEMENTS(Int, jintArray, jint)

#define STELLIX_REGION(Verb, Type, ArrayType, Pointer)                                                \
  void JNICALL Wrap##Verb##Type##ArrayRegion(JNIEnv* env, ArrayType array, jsize start, jsize length, \
                                             Pointer buffer) {                                        \
    if (FromBridge(CALLER)) Enter(env, k##Verb##Type##ArrayRegion);                                   \
    g.original.Verb##Type##ArrayRegion(env, array, start, length, buffer);                            \
  }

STELLIX_REGION(Get, Long, jlongArray, jlong*)
jobject JNICALL WrapGetObjectField(JNIEnv* env, jobject object, jfieldID field) {
    if (!FromBridge(CALLER)) return g.original.GetObjectField(env, object, field);
    Enter(env, kGetObjectField);
    return Created(g.original.GetObjectField(env, object, field));
}

STELLIX_REGION(Set, Long, jlongArray, const jlong*)
STELLIX_REGION(Get, Int, jintArray, jint*)
STELLIX_REGION(Set, Int, jintArray, const jint*)

void Install(jvmtiEnv* jvmti) {
    jniNativeInterface* table = nullptr;
    if (jvmti->GetJNIFunctionTable(&table) != JVMTI_ERROR_NONE) {
        std::fprintf(stderr, "stellixJniFaults: GetJNIFunctionTable failed\n");
        return;
    }
    g.original = *table;
#define X(name) table->name = Wrap##name;
    STELLIX_WRAPPED_FUNCTIONS(X)
#undef X
    table->CallObjectMethod = WrapCallObjectMethod;
    table->NewObject = WrapNewObject;
    table->CallStaticObjectMethod = WrapCallStaticObjectMethod;
    table->CallStaticIntMethod = WrapCallStaticIntMethod;
    if (jvmti->SetJNIFunctionTable(table) == JVMTI_ERROR_NONE) {
        g.installed.store(true);
    } else {
        std::fprintf(stderr, "stellixJniFaults: SetJNIFunctionTable failed\n");
    }
    jvmti->Deallocate(reinterpret_cast<unsigned char*>(table));
}

void JNICALL OnVMInit(jvmtiEnv* jvmti, JNIEnv*, jthread) {
    g_jvmti = jvmti;
    Install(jvmti);
}

// Where the bridge's code lies, so its calls can be told from everyone else's.
int FindBridge(dl_phdr_info* info, std::size_t, void* found) {
    const char* name = info->dlpi_name;
    const char* slash = std::strrchr(name, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : name, "libstellixJava.so") != 0) return 0;
    std::uintptr_t begin = UINTPTR_MAX, end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < begin) begin = start;
        if (start + ph.p_memsz > end) end = start + ph.p_memsz;
    }
    g.bridgeBegin.store(begin);
    g.bridgeEnd.store(end);
    *static_cast<bool*>(found) = true;
    return 1;
}

}  // namespace

JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void*) {
    constexpr char kHide[] = "hide=";
    if (options != nullptr && std::strncmp(options, kHide, sizeof kHide - 1) == 0) {
        std::snprintf(g_hidden, sizeof g_hidden, "%s", options + sizeof kHide - 1);
    }
    jvmtiEnv* jvmti = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK) return JNI_ERR;
    jvmtiEventCallbacks callbacks{};
    callbacks.VMInit = OnVMInit;
    // The function table can be replaced only once the VM is live.
    if (jvmti->SetEventCallbacks(&callbacks, sizeof callbacks) != JVMTI_ERROR_NONE) return JNI_ERR;
    if (jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_INIT, nullptr) != JVMTI_ERROR_NONE) return JNI_ERR;
    return JNI_OK;
}

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_installed(JNIEnv*, jclass) {
    return g.installed.load() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_reset(JNIEnv*, jclass) {
    g.armedFunction.store(-1);
    g.armedNth.store(0);
    g.fired.store(false);
    for (auto& c : g.calls) c.store(0);
    g.elementsHeld.store(0);
    g.localRefs.store(0);
    g.pendingFaults.store(0);
    g.firstPendingFault.store(-1);
    bool found = false;
    dl_iterate_phdr(FindBridge, &found);
    return found ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_functionIndex(JNIEnv* env, jclass, jstring name) {
    const char* utf = env->GetStringUTFChars(name, nullptr);
    if (utf == nullptr) return -1;
    int index = -1;
    for (int i = 0; i < kFunctionCount; ++i) {
        if (std::strcmp(kFunctionNames[i], utf) == 0) index = i;
    }
    env->ReleaseStringUTFChars(name, utf);
    return index;
}

JNIEXPORT void JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_inBridgeCall(JNIEnv*, jclass, jboolean inside) {
    t_inBridgeCall = inside == JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_arm(JNIEnv*, jclass, jint function, jlong nth) {
    g.fired.store(false);
    g.armedNth.store(static_cast<std::uint64_t>(nth));
    g.armedFunction.store(function);
}

JNIEXPORT jboolean JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_fired(JNIEnv*, jclass) {
    return g.fired.load() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_callsOf(JNIEnv*, jclass, jint function) {
    return function >= 0 && function < kFunctionCount ? static_cast<jlong>(g.calls[function].load()) : -1;
}

JNIEXPORT jlong JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_elementsHeld(JNIEnv*, jclass) {
    return g.elementsHeld.load();
}

JNIEXPORT jlong JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_localRefs(JNIEnv*, jclass) {
    return g.localRefs.load();
}

JNIEXPORT jlong JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_pendingFaults(JNIEnv*, jclass) {
    return static_cast<jlong>(g.pendingFaults.load());
}

JNIEXPORT jstring JNICALL Java_com_orvanta_stellix_jnifaults_JniFaults_firstPendingFault(JNIEnv* env, jclass) {
    const int f = g.firstPendingFault.load();
    return f < 0 ? nullptr : env->NewStringUTF(kFunctionNames[f]);
}

}  // extern "C"
