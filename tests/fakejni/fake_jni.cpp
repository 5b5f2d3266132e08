#include "fake_jni.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace fakejni {

enum class Kind { kClass, kString, kThrowable, kBigInteger, kLongArray, kIntArray, kByteArray, kObjectArray };

struct Object {
    Kind kind;
    std::string text;          // a class's name, a string's bytes, a throwable's message
    std::string className;     // a throwable's class
    std::vector<jbyte> bytes;  // byte[] items; a BigInteger's byte form
    std::vector<jint> ints;
    std::vector<jlong> longs;
    std::vector<Object*> refs;  // object array items
    int pinned = 0;             // element copies handed out and not yet released
};

namespace {

// Method IDs are the addresses of these.
char kToByteArray;
char kBigIntegerConstructor;

template <class T>
struct ArrayOf;
template <>
struct ArrayOf<jbyte> {
    static constexpr Kind kind = Kind::kByteArray;
    static std::vector<jbyte>& Items(Object& o) { return o.bytes; }
};
template <>
struct ArrayOf<jint> {
    static constexpr Kind kind = Kind::kIntArray;
    static std::vector<jint>& Items(Object& o) { return o.ints; }
};
template <>
struct ArrayOf<jlong> {
    static constexpr Kind kind = Kind::kLongArray;
    static std::vector<jlong>& Items(Object& o) { return o.longs; }
};

Object* O(jobject o) {
    return reinterpret_cast<Object*>(o);
}
jobject J(Object* o) {
    return reinterpret_cast<jobject>(o);
}

std::size_t Length(const Object& o) {
    switch (o.kind) {
        case Kind::kByteArray:
            return o.bytes.size();
        case Kind::kIntArray:
            return o.ints.size();
        case Kind::kLongArray:
            return o.longs.size();
        case Kind::kObjectArray:
            return o.refs.size();
        default:
            return 0;
    }
}

bool InRange(const Object& array, jsize start, jsize length) {
    return start >= 0 && length >= 0 &&
           static_cast<std::size_t>(start) + static_cast<std::size_t>(length) <= Length(array);
}

}  // namespace

struct FakeJni::State {
    struct Env : JNIEnv_ {
        State* state;
    };

    JNINativeInterface_ functions;
    Env env;
    std::vector<std::unique_ptr<Object>> objects;
    std::set<std::string> removedClasses;
    bool toByteArrayReturnsNull = false;
    Object* pending = nullptr;
    std::map<void*, Object*> elements;  // handed-out copies, to the array they came from
    int localRefs = 0;
    std::vector<std::string> misuses;

    Object* New(Kind kind) {
        objects.push_back(std::make_unique<Object>());
        objects.back()->kind = kind;
        return objects.back().get();
    }

    // Classes outlive every FakeJni, as a JVM's boot classes outlive every
    // call: the bridge keeps global references to them from call to call.
    static Object* ClassNamed(const std::string& name) {
        static auto* const classes = new std::map<std::string, std::unique_ptr<Object>>();
        std::unique_ptr<Object>& cls = (*classes)[name];
        if (cls == nullptr) {
            cls = std::make_unique<Object>();
            cls->kind = Kind::kClass;
            cls->text = name;
        }
        return cls.get();
    }

    // A new local reference: what the bridge gets from a JNI function.
    template <class Ref>
    Ref Local(Object* o) {
        ++localRefs;
        return static_cast<Ref>(J(o));
    }

    void Throw(const std::string& className, const std::string& message) {
        Object* t = New(Kind::kThrowable);
        t->className = className;
        t->text = message;
        pending = t;
    }

    void Misuse(std::string what) { misuses.push_back(std::move(what)); }

    // Every JNI function but the few JNI allows with an exception pending starts here.
    void Enter(const char* function) {
        if (pending != nullptr) Misuse(std::string(function) + " called with an exception pending");
    }

    Object* Expect(jobject o, Kind kind, const char* function) {
        Object* object = O(o);
        if (object == nullptr || object->kind != kind) {
            Misuse(std::string(function) + " given a null or a wrong reference");
            return nullptr;
        }
        return object;
    }
};

namespace {

FakeJni::State& Of(JNIEnv* env) {
    return *static_cast<FakeJni::State::Env*>(env)->state;
}

template <std::size_t Slot>
void JNICALL Unexpected() {
    std::fprintf(stderr, "fake JNI: the bridge called the JNI function in slot %u, which is not offered\n",
                 static_cast<unsigned>(Slot));
    std::fflush(stderr);
    std::abort();
}

template <std::size_t... Slots>
void FillWithTraps(JNINativeInterface_& table, std::index_sequence<Slots...>) {
    using Trap = void(JNICALL*)();
    const Trap traps[] = {&Unexpected<Slots>...};
    static_assert(sizeof traps == sizeof table, "every slot of the table is a pointer");
    std::memcpy(&table, traps, sizeof table);
}

jclass JNICALL FindClass(JNIEnv* env, const char* name) {
    FakeJni::State& s = Of(env);
    s.Enter("FindClass");
    if (s.removedClasses.count(name) != 0) {
        s.Throw("java/lang/NoClassDefFoundError", name);
        return nullptr;
    }
    return s.Local<jclass>(s.ClassNamed(name));
}

// Only classes are kept globally, and they live for good.
jobject JNICALL NewGlobalRef(JNIEnv* env, jobject object) {
    FakeJni::State& s = Of(env);
    s.Enter("NewGlobalRef");
    return s.Expect(object, Kind::kClass, "NewGlobalRef") != nullptr ? object : nullptr;
}

void JNICALL DeleteGlobalRef(JNIEnv* env, jobject object) {
    FakeJni::State& s = Of(env);  // allowed with an exception pending
    s.Expect(object, Kind::kClass, "DeleteGlobalRef");
}

void JNICALL DeleteLocalRef(JNIEnv* env, jobject) {
    --Of(env).localRefs;
}  // allowed with an exception pending

// The fake BigInteger has no fields: the bridge reads it the portable way.
jfieldID JNICALL GetFieldID(JNIEnv* env, jclass cls, const char* name, const char*) {
    FakeJni::State& s = Of(env);
    s.Enter("GetFieldID");
    if (s.Expect(cls, Kind::kClass, "GetFieldID") == nullptr) return nullptr;
    s.Throw("java/lang/NoSuchFieldError", name);
    return nullptr;
}

jint JNICALL ThrowNew(JNIEnv* env, jclass cls, const char* message) {
    FakeJni::State& s = Of(env);
    s.Enter("ThrowNew");
    const Object* c = s.Expect(cls, Kind::kClass, "ThrowNew");
    if (c != nullptr) s.Throw(c->text, message != nullptr ? message : "");
    return 0;
}

void JNICALL ExceptionClear(JNIEnv* env) {
    Of(env).pending = nullptr;
}

jboolean JNICALL ExceptionCheck(JNIEnv* env) {
    return Of(env).pending != nullptr ? JNI_TRUE : JNI_FALSE;
}

jsize JNICALL GetArrayLength(JNIEnv* env, jarray array) {
    FakeJni::State& s = Of(env);
    s.Enter("GetArrayLength");
    const Object* a = O(array);
    if (a == nullptr || a->kind < Kind::kLongArray) {
        s.Misuse("GetArrayLength given a null or a non-array");
        return 0;
    }
    return static_cast<jsize>(Length(*a));
}

jobject JNICALL GetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index) {
    FakeJni::State& s = Of(env);
    s.Enter("GetObjectArrayElement");
    Object* a = s.Expect(array, Kind::kObjectArray, "GetObjectArrayElement");
    if (a == nullptr) return nullptr;
    if (!InRange(*a, index, 1)) {
        s.Throw("java/lang/ArrayIndexOutOfBoundsException", std::to_string(index));
        return nullptr;
    }
    Object* item = a->refs[static_cast<std::size_t>(index)];
    return item != nullptr ? s.Local<jobject>(item) : nullptr;
}

void JNICALL SetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index, jobject value) {
    FakeJni::State& s = Of(env);
    s.Enter("SetObjectArrayElement");
    Object* a = s.Expect(array, Kind::kObjectArray, "SetObjectArrayElement");
    if (a == nullptr) return;
    if (!InRange(*a, index, 1)) {
        s.Throw("java/lang/ArrayIndexOutOfBoundsException", std::to_string(index));
        return;
    }
    a->refs[static_cast<std::size_t>(index)] = O(value);
}

jclass JNICALL GetObjectClass(JNIEnv* env, jobject object) {
    FakeJni::State& s = Of(env);
    s.Enter("GetObjectClass");
    if (s.Expect(object, Kind::kBigInteger, "GetObjectClass") == nullptr) return nullptr;
    return s.Local<jclass>(s.ClassNamed("java/math/BigInteger"));
}

jmethodID JNICALL GetMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    FakeJni::State& s = Of(env);
    s.Enter("GetMethodID");
    const Object* c = s.Expect(cls, Kind::kClass, "GetMethodID");
    if (c == nullptr) return nullptr;
    const std::string method = std::string(name) + signature;
    if (c->text == "java/math/BigInteger" && method == "toByteArray()[B")
        return reinterpret_cast<jmethodID>(&kToByteArray);
    if (c->text == "java/math/BigInteger" && method == "<init>([B)V")
        return reinterpret_cast<jmethodID>(&kBigIntegerConstructor);
    s.Throw("java/lang/NoSuchMethodError", name);
    return nullptr;
}

// No static method is there: the bridge's Java half of the 64-bit getters
// (and Long's unsigned helper) are what a JVM without them gives, so the
// bridge takes the JNI way.
jmethodID JNICALL GetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char*) {
    FakeJni::State& s = Of(env);
    s.Enter("GetStaticMethodID");
    if (s.Expect(cls, Kind::kClass, "GetStaticMethodID") == nullptr) return nullptr;
    s.Throw("java/lang/NoSuchMethodError", name);
    return nullptr;
}

// BigInteger.toByteArray(), the only method the bridge calls. (C++'s
// JNIEnv::CallObjectMethod and NewObject reach the table's V forms.)
jobject JNICALL CallObjectMethodV(JNIEnv* env, jobject object, jmethodID method, std::va_list) {
    FakeJni::State& s = Of(env);
    s.Enter("CallObjectMethod");
    const Object* value = s.Expect(object, Kind::kBigInteger, "CallObjectMethod");
    if (value == nullptr) return nullptr;
    if (method != reinterpret_cast<jmethodID>(&kToByteArray)) {
        s.Misuse("CallObjectMethod given a method ID the class does not have");
        return nullptr;
    }
    if (s.toByteArrayReturnsNull) return nullptr;
    Object* form = s.New(Kind::kByteArray);
    form->bytes = value->bytes;
    return s.Local<jobject>(form);
}

jobject JNICALL CallObjectMethod(JNIEnv* env, jobject object, jmethodID method, ...) {
    std::va_list args;
    va_start(args, method);
    const jobject result = CallObjectMethodV(env, object, method, args);
    va_end(args);
    return result;
}

// new BigInteger(byte[]), the only constructor the bridge calls.
jobject JNICALL NewObjectV(JNIEnv* env, jclass cls, jmethodID method, std::va_list args) {
    FakeJni::State& s = Of(env);
    s.Enter("NewObject");
    if (s.Expect(cls, Kind::kClass, "NewObject") == nullptr) return nullptr;
    if (method != reinterpret_cast<jmethodID>(&kBigIntegerConstructor)) {
        s.Misuse("NewObject given a method ID that is not BigInteger(byte[])");
        return nullptr;
    }
    const jbyteArray argument = va_arg(args, jbyteArray);
    const Object* form = s.Expect(argument, Kind::kByteArray, "BigInteger(byte[])");
    if (form == nullptr) return nullptr;
    // A JVM that hands out copies has not seen bytes whose elements are still out.
    if (form->pinned != 0) s.Misuse("BigInteger(byte[]) given an array whose elements are not released");
    Object* value = s.New(Kind::kBigInteger);
    value->bytes = form->bytes;
    return s.Local<jobject>(value);
}

jobject JNICALL NewObject(JNIEnv* env, jclass cls, jmethodID method, ...) {
    std::va_list args;
    va_start(args, method);
    const jobject result = NewObjectV(env, cls, method, args);
    va_end(args);
    return result;
}

jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize length) {
    FakeJni::State& s = Of(env);
    s.Enter("NewByteArray");
    Object* a = s.New(Kind::kByteArray);
    a->bytes.assign(static_cast<std::size_t>(length), 0);
    return s.Local<jbyteArray>(a);
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* utf) {
    FakeJni::State& s = Of(env);
    s.Enter("NewStringUTF");
    Object* string = s.New(Kind::kString);
    string->text = utf;
    return s.Local<jstring>(string);
}

// Elements are always copies, so a missing release or a wrong mode shows.
template <class T, class A>
T* JNICALL GetElements(JNIEnv* env, A array, jboolean* isCopy) {
    FakeJni::State& s = Of(env);
    s.Enter("Get<Type>ArrayElements");
    Object* a = s.Expect(array, ArrayOf<T>::kind, "Get<Type>ArrayElements");
    if (a == nullptr) return nullptr;
    const std::vector<T>& items = ArrayOf<T>::Items(*a);
    T* copy = new T[items.size() + 1];  // never empty, so every copy has an address of its own
    std::copy(items.begin(), items.end(), copy);
    s.elements[copy] = a;
    ++a->pinned;
    if (isCopy != nullptr) *isCopy = JNI_TRUE;
    return copy;
}

template <class T, class A>
void JNICALL ReleaseElements(JNIEnv* env, A array, T* elements, jint mode) {
    FakeJni::State& s = Of(env);  // allowed with an exception pending
    const auto it = s.elements.find(elements);
    if (it == s.elements.end() || it->second != O(array)) {
        s.Misuse("Release<Type>ArrayElements given elements not obtained from that array");
        return;
    }
    std::vector<T>& items = ArrayOf<T>::Items(*it->second);
    if (mode != JNI_ABORT) std::copy(elements, elements + items.size(), items.begin());
    if (mode == JNI_COMMIT) return;
    --it->second->pinned;
    s.elements.erase(it);
    delete[] elements;
}

template <class T, class A>
void JNICALL GetRegion(JNIEnv* env, A array, jsize start, jsize length, T* buffer) {
    FakeJni::State& s = Of(env);
    s.Enter("Get<Type>ArrayRegion");
    Object* a = s.Expect(array, ArrayOf<T>::kind, "Get<Type>ArrayRegion");
    if (a == nullptr) return;
    if (!InRange(*a, start, length)) {
        s.Throw("java/lang/ArrayIndexOutOfBoundsException", std::to_string(start));
        return;
    }
    const auto first = ArrayOf<T>::Items(*a).begin() + start;
    std::copy(first, first + length, buffer);
}

template <class T, class A>
void JNICALL SetRegion(JNIEnv* env, A array, jsize start, jsize length, const T* buffer) {
    FakeJni::State& s = Of(env);
    s.Enter("Set<Type>ArrayRegion");
    Object* a = s.Expect(array, ArrayOf<T>::kind, "Set<Type>ArrayRegion");
    if (a == nullptr) return;
    if (!InRange(*a, start, length)) {
        s.Throw("java/lang/ArrayIndexOutOfBoundsException", std::to_string(start));
        return;
    }
    std::copy(buffer, buffer + length, ArrayOf<T>::Items(*a).begin() + start);
}

}  // namespace

FakeJni::FakeJni() : state_(std::make_unique<State>()) {
    JNINativeInterface_& f = state_->functions;
    FillWithTraps(f, std::make_index_sequence<sizeof(JNINativeInterface_) / sizeof(void*)>{});
    f.FindClass = FindClass;
    f.ThrowNew = ThrowNew;
    f.NewGlobalRef = NewGlobalRef;
    f.DeleteGlobalRef = DeleteGlobalRef;
    f.DeleteLocalRef = DeleteLocalRef;
    f.GetFieldID = GetFieldID;
    f.ExceptionClear = ExceptionClear;
    f.ExceptionCheck = ExceptionCheck;
    f.GetArrayLength = GetArrayLength;
    f.GetObjectArrayElement = GetObjectArrayElement;
    f.SetObjectArrayElement = SetObjectArrayElement;
    f.GetObjectClass = GetObjectClass;
    f.GetMethodID = GetMethodID;
    f.GetStaticMethodID = GetStaticMethodID;
    f.CallObjectMethod = CallObjectMethod;
    f.CallObjectMethodV = CallObjectMethodV;
    f.NewObject = NewObject;
    f.NewObjectV = NewObjectV;
    f.NewByteArray = NewByteArray;
    f.NewStringUTF = NewStringUTF;
    f.GetByteArrayElements = GetElements<jbyte, jbyteArray>;
    f.ReleaseByteArrayElements = ReleaseElements<jbyte, jbyteArray>;
    f.GetIntArrayElements = GetElements<jint, jintArray>;
    f.ReleaseIntArrayElements = ReleaseElements<jint, jintArray>;
    f.GetLongArrayElements = GetElements<jlong, jlongArray>;
    f.ReleaseLongArrayElements = ReleaseElements<jlong, jlongArray>;
    f.GetIntArrayRegion = GetRegion<jint, jintArray>;
    f.SetIntArrayRegion = SetRegion<jint, jintArray>;
    f.GetLongArrayRegion = GetRegion<jlong, jlongArray>;
    f.SetLongArrayRegion = SetRegion<jlong, jlongArray>;
    state_->env.functions = &f;
    state_->env.state = state_.get();
}

FakeJni::~FakeJni() {
    for (const auto& [elements, array] : state_->elements) {
        // Never released: the copies are ours to free.
        switch (array->kind) {
            case Kind::kByteArray:
                delete[] static_cast<jbyte*>(elements);
                break;
            case Kind::kIntArray:
                delete[] static_cast<jint*>(elements);
                break;
            default:
                delete[] static_cast<jlong*>(elements);
                break;
        }
    }
}

JNIEnv* FakeJni::env() {
    return &state_->env;
}

jclass FakeJni::Class(const std::string& name) {
    return static_cast<jclass>(J(state_->ClassNamed(name)));
}

jlongArray FakeJni::LongArray(std::vector<jlong> items) {
    Object* a = state_->New(Kind::kLongArray);
    a->longs = std::move(items);
    return static_cast<jlongArray>(J(a));
}

jintArray FakeJni::IntArray(std::vector<jint> items) {
    Object* a = state_->New(Kind::kIntArray);
    a->ints = std::move(items);
    return static_cast<jintArray>(J(a));
}

jbyteArray FakeJni::ByteArray(std::vector<jbyte> items) {
    Object* a = state_->New(Kind::kByteArray);
    a->bytes = std::move(items);
    return static_cast<jbyteArray>(J(a));
}

jobject FakeJni::BigInteger(std::vector<jbyte> byteForm) {
    Object* value = state_->New(Kind::kBigInteger);
    value->bytes = std::move(byteForm);
    return J(value);
}

jobjectArray FakeJni::BigIntegerArray(std::vector<jobject> items) {
    Object* a = state_->New(Kind::kObjectArray);
    for (const jobject item : items) a->refs.push_back(O(item));
    return static_cast<jobjectArray>(J(a));
}

std::vector<jlong> FakeJni::Longs(jlongArray array) const {
    return O(array)->longs;
}
std::vector<jint> FakeJni::Ints(jintArray array) const {
    return O(array)->ints;
}
std::vector<jbyte> FakeJni::Bytes(jbyteArray array) const {
    return O(array)->bytes;
}
std::vector<jbyte> FakeJni::ByteForm(jobject bigInteger) const {
    return O(bigInteger)->bytes;
}

std::vector<jobject> FakeJni::Elements(jobjectArray array) const {
    std::vector<jobject> items;
    for (Object* item : O(array)->refs) items.push_back(J(item));
    return items;
}

std::optional<std::string> FakeJni::Utf(jstring string) const {
    if (string == nullptr) return std::nullopt;
    return O(string)->text;
}

std::optional<Thrown> FakeJni::TakeException() {
    const Object* t = std::exchange(state_->pending, nullptr);
    if (t == nullptr) return std::nullopt;
    return Thrown{t->className, t->text};
}

void FakeJni::RemoveClass(const std::string& name) {
    state_->removedClasses.insert(name);
}

void FakeJni::SetToByteArrayReturnsNull(bool returnsNull) {
    state_->toByteArrayReturnsNull = returnsNull;
}

void FakeJni::BeginNativeCall() {
    state_->localRefs = 0;
    state_->misuses.clear();
}

std::vector<std::string> FakeJni::EndNativeCall() {
    State& s = *state_;
    // JNI guarantees a native method 16 local references.
    if (s.localRefs > 16) s.Misuse(std::to_string(s.localRefs) + " local references made");
    if (!s.elements.empty()) s.Misuse(std::to_string(s.elements.size()) + " array elements never released");
    return std::exchange(s.misuses, {});
}

}  // namespace fakejni
