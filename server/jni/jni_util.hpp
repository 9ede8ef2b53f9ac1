// Small helpers of the JNI layer: every look-up and every fetch is checked, and on failure the
// caller returns its error with the exception left pending and makes no further JNI call (only
// the releases JNI allows while an exception is pending).
#pragma once

#include <jni.h>

namespace orbilink::jni {

// True when the last JNI call raised an exception (the check also satisfies -Xcheck:jni).
inline bool raised(JNIEnv *env) { return env->ExceptionCheck() == JNI_TRUE; }

// A field of a Java object looked up by name and signature.
inline jfieldID field(JNIEnv *env, jclass cls, const char *name, const char *sig) {
  jfieldID id = env->GetFieldID(cls, name, sig);
  return raised(env) ? nullptr : id;
}

// The UTF-8 characters of one String field of an object, released on scope exit. A null field
// reads as the empty text; `ok` is false when a look-up or the fetch failed.
class Utf {
 public:
  Utf() = default;
  Utf(const Utf &) = delete;
  Utf &operator=(const Utf &) = delete;
  ~Utf() {
    if (chars_) env_->ReleaseStringUTFChars(str_, chars_);
    if (str_) env_->DeleteLocalRef(str_);
  }
  // Reads the field; false (exception pending) on failure.
  bool read(JNIEnv *env, jobject obj, jfieldID id) {
    env_ = env;
    str_ = static_cast<jstring>(env->GetObjectField(obj, id));
    if (raised(env)) return false;
    if (!str_) return true;
    chars_ = env->GetStringUTFChars(str_, nullptr);
    return chars_ != nullptr && !raised(env);
  }
  const char *c_str() const { return chars_ ? chars_ : ""; }

 private:
  JNIEnv *env_ = nullptr;
  jstring str_ = nullptr;
  const char *chars_ = nullptr;
};

}  // namespace orbilink::jni
