// The native methods of the host class com.velmar.posnav.Orbilink: pipe paths and settings to
// the server, the server run on a host thread and ended from another, the kernel version, and
// result frames decoded into the host's JResult objects.
#include <jni.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "server/jni/android_log.hpp"
#include "server/jni/host_fifo.hpp"
#include "server/jni/jni_util.hpp"
#include "server/rtksvr/rtksvr.h"

namespace orbilink::jni {
namespace {

constexpr char kTag[] = "log_SDK";
constexpr char kConstantClass[] = "com/velmar/posnav/GNSSConstantSettings";
constexpr char kVarClass[] = "com/velmar/posnav/GNSSVarSettings";
constexpr char kResultClass[] = "com/velmar/posnav/JResult";
constexpr double kRadToDeg = 57.29577951308232;

// InitRTK results.
constexpr jint kInitOk = 0;
constexpr jint kInitJniError = -1;  // a class, field or string could not be read (exception pending)
// A RunRTK call is inside the server: nothing is done, the log line says why, and the result is
// 0 as for a stored set-up (hosts test the result against the pipe codes only).
constexpr jint kInitRunning = 0;
constexpr jint kInitRoverPipe = -4, kInitBasePipe = -5, kInitResultPipe = -6, kInitImuPipe = -7;

std::atomic<bool> g_running{false};   // a RunRTK call is inside the server
std::atomic<bool> g_decoding{false};  // a DecodeResult call runs
// EndRTK frees the result decoder that DecodeResult uses: the two never overlap.
std::mutex g_decoder_lock;
// The rover format last stored by InitRTK (the server keeps its own copy).
std::atomic<int> g_rover_format{0};

#define SDK_LOG(...) log_print(kLogInfo, kTag, __VA_ARGS__)

// The field ids of GNSSVarSettings, in the order the settings are read.
struct VarFields {
  jfieldID elevation, sample_gap, hstd, vstd, fix_acc, broad, gti, rover_format;
};

// Looks up the class and the fields (rover_format only when wanted); false with the exception
// pending on a failure. With `obj` given (InitRTK) each value is read right after its look-up
// and the progress numbers from `progress` on are logged after each look-up and each read.
bool var_fields(JNIEnv *env, VarFields *f, bool with_rover_format, int progress = 0, jobject obj = nullptr) {
  jclass cls = env->FindClass(kVarClass);
  if (!cls || raised(env)) return false;
  struct Want {
    jfieldID *id;
    const char *name, *sig;
  } const want[] = {{&f->elevation, "ElevationMask", "D"}, {&f->sample_gap, "SampleGap", "D"},
                    {&f->hstd, "HorizontalSTD", "F"},    {&f->vstd, "VerticalSTD", "F"},
                    {&f->fix_acc, "FixAccMode", "B"},    {&f->broad, "BroadFlag", "B"},
                    {&f->gti, "gtiFlag", "B"},           {&f->rover_format, "roverFormat", "B"}};
  size_t n = with_rover_format ? 8 : 7;
  for (size_t i = 0; i < n; ++i) {
    *want[i].id = field(env, cls, want[i].name, want[i].sig);
    if (!*want[i].id) return false;
    if (!obj) continue;
    SDK_LOG("%d", progress + static_cast<int>(2 * i));
    // The value itself is taken again by read_settings; this read is the step the log marks.
    if (want[i].sig[0] == 'D') (void)env->GetDoubleField(obj, *want[i].id);
    else if (want[i].sig[0] == 'F') (void)env->GetFloatField(obj, *want[i].id);
    else (void)env->GetByteField(obj, *want[i].id);
    SDK_LOG("%d", progress + static_cast<int>(2 * i) + 1);
  }
  env->DeleteLocalRef(cls);
  return true;
}

// Reads the seven settings of the object (the field reads cannot fail once the ids exist).
GNSSVarSettings read_settings(JNIEnv *env, jobject obj, const VarFields &f) {
  GNSSVarSettings s{};
  s.ElevationMask = env->GetDoubleField(obj, f.elevation);
  s.SampleGap = env->GetDoubleField(obj, f.sample_gap);
  s.HorizontalSTD = env->GetFloatField(obj, f.hstd);
  s.VerticalSTD = env->GetFloatField(obj, f.vstd);
  s.FixAccMode = static_cast<uint8_t>(env->GetByteField(obj, f.fix_acc));
  s.BroadFlag = static_cast<uint8_t>(env->GetByteField(obj, f.broad));
  s.gtiFlag = static_cast<uint8_t>(env->GetByteField(obj, f.gti));
  return s;
}

// Creates the four pipes in the order rover, base, IMU, result; the first failure ends it.
jint create_pipes(const char *rover, const char *base, const char *imu, const char *result) {
  if (make_private_fifo(rover) != 0) return kInitRoverPipe;
  if (make_private_fifo(base) != 0) return kInitBasePipe;
  if (make_private_fifo(imu) != 0) return kInitImuPipe;
  if (make_private_fifo(result) != 0) return kInitResultPipe;
  return kInitOk;
}

}  // namespace
}  // namespace orbilink::jni

using namespace orbilink::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_velmar_posnav_Orbilink_InitRTK(JNIEnv *env, jobject, jobject constant,
                                                               jobject var) {
  if (g_running.load()) {
    SDK_LOG("InitRTK error:running!");
    return kInitRunning;
  }
  if (!constant || !var) {
    SDK_LOG("InitRTK error:null settings");
    return kInitJniError;
  }
  jclass cls = env->FindClass(kConstantClass);
  if (!cls || raised(env)) return kInitJniError;
  Utf rover, base, imu, result, folder;
  struct Want {
    Utf *text;
    const char *name;
  } const want[] = {{&rover, "roverFIFO"}, {&base, "baseFIFO"}, {&imu, "imuFIFO"},
                    {&result, "resultFIFO"}, {&folder, "innerBuffFolder"}};
  for (const Want &w : want) {
    jfieldID id = field(env, cls, w.name, "Ljava/lang/String;");
    if (!id || !w.text->read(env, constant, id)) return kInitJniError;
  }
  env->DeleteLocalRef(cls);
  SDK_LOG("roverFIFO:%s,baseFIFO:%s,resultFIFO:%s,innerBuffFolder=%s", rover.c_str(), base.c_str(),
          result.c_str(), folder.c_str());
  nvxlib_setfifo(rover.c_str(), base.c_str(), imu.c_str(), result.c_str());
  jint stat = create_pipes(rover.c_str(), base.c_str(), imu.c_str(), result.c_str());
  SDK_LOG("mkfifo stat=%d", stat);
  SDK_LOG("SetInnerBuffFile stat=%d", 0);

  VarFields f;
  if (!var_fields(env, &f, true, 11, var)) return kInitJniError;
  GNSSVarSettings s = read_settings(env, var, f);
  jbyte rover_format = env->GetByteField(var, f.rover_format);
  nvxlib_SetGNSSVarSettings(&s);
  nvxlib_setRoverFormat(rover_format);
  g_rover_format.store(rover_format & 0xFF);
  SDK_LOG("elevationMask:%.3f,sampleGap:%.3f,HorizontalSTD:%.3f,VerticalSTD:%.3f", s.ElevationMask,
          s.SampleGap, s.HorizontalSTD, s.VerticalSTD);
  return stat;
}

JNIEXPORT void JNICALL Java_com_velmar_posnav_Orbilink_SetVarRTK(JNIEnv *env, jobject, jobject var) {
  if (!var) return;
  VarFields f;
  if (!var_fields(env, &f, false)) return;
  GNSSVarSettings s = read_settings(env, var, f);
  nvxlib_SetGNSSVarSettings(&s);
}

JNIEXPORT void JNICALL Java_com_velmar_posnav_Orbilink_GetVarRTK(JNIEnv *env, jobject, jobject var) {
  if (!var) return;
  VarFields f;
  if (!var_fields(env, &f, true)) return;
  GNSSVarSettings s{};
  nvxlib_GetGNSSVarSettings(&s);
  env->SetDoubleField(var, f.elevation, s.ElevationMask);
  env->SetDoubleField(var, f.sample_gap, s.SampleGap);
  env->SetFloatField(var, f.hstd, s.HorizontalSTD);
  env->SetFloatField(var, f.vstd, s.VerticalSTD);
  env->SetByteField(var, f.fix_acc, static_cast<jbyte>(s.FixAccMode));
  env->SetByteField(var, f.broad, static_cast<jbyte>(s.BroadFlag));
  env->SetByteField(var, f.gti, static_cast<jbyte>(s.gtiFlag));
  env->SetByteField(var, f.rover_format, static_cast<jbyte>(g_rover_format.load()));
}

JNIEXPORT void JNICALL Java_com_velmar_posnav_Orbilink_RunRTK(JNIEnv *, jobject) {
  bool expected = false;
  if (!g_running.compare_exchange_strong(expected, true)) {
    SDK_LOG("RunRTK error:running!");
    return;
  }
  SDK_LOG("Java_com_velmar_posnav_Orbilink_RunRTK");
  int stat = nvxlib_RunRTKSVR();
  if (stat < 0) SDK_LOG("RunRTK error:server did not start,stat=%d", stat);
  g_running.store(false);
}

JNIEXPORT jint JNICALL Java_com_velmar_posnav_Orbilink_EndRTK(JNIEnv *, jobject) {
  std::lock_guard<std::mutex> hold(g_decoder_lock);
  return nvxlib_EndRTKSVR();
}

JNIEXPORT jint JNICALL Java_com_velmar_posnav_Orbilink_GetRTKKernelVersion(JNIEnv *, jobject) {
  int version = nvxlib_GetRTKKernelVersion();
  SDK_LOG("rtkkernelversion:%d", version);
  return version;
}

JNIEXPORT jstring JNICALL Java_com_velmar_posnav_Orbilink_GetRTKKernelVersionStr(JNIEnv *env, jobject) {
  jstring s = env->NewStringUTF(nvxlib_GetRTKKernelVersionStr());
  return raised(env) ? nullptr : s;
}

JNIEXPORT void JNICALL Java_com_velmar_posnav_Orbilink_SendResultFIFODefault(JNIEnv *, jobject) {}

JNIEXPORT jint JNICALL Java_com_velmar_posnav_Orbilink_InitResultDecoder(JNIEnv *, jobject) { return 0; }

JNIEXPORT jobject JNICALL Java_com_velmar_posnav_Orbilink_DecodeResult(JNIEnv *env, jobject, jbyteArray data,
                                                                       jint len, jobject result) {
  struct Decoding {
    Decoding() { g_decoding.store(true); }
    ~Decoding() { g_decoding.store(false); }
  } decoding;
  jclass cls = env->FindClass(kResultClass);
  if (!cls || raised(env)) return nullptr;
  SDK_LOG("in DecodeResult_JNI");
  jint jlen = data ? env->GetArrayLength(data) : 0;
  if (jlen < 1 || !result) {
    SDK_LOG("DecodeResult error:jlen=%d,len=%d", jlen, len);
    return nullptr;
  }
  jfieldID week = field(env, cls, "week", "I"), sec = field(env, cls, "sec", "D");
  jfieldID stat = field(env, cls, "stat", "I"), lat = field(env, cls, "lat", "D");
  jfieldID lon = field(env, cls, "lon", "D"), height = field(env, cls, "height", "D");
  jfieldID ns = field(env, cls, "ns", "I"), age = field(env, cls, "age", "D");
  if (!week || !sec || !stat || !lat || !lon || !height || !ns || !age) return nullptr;
  env->DeleteLocalRef(cls);

  SDK_LOG("Orbilink_DecodeResult,jlen=%d,len=%d", jlen, len);
  jbyte *bytes = env->GetByteArrayElements(data, nullptr);
  if (!bytes || raised(env)) return nullptr;
  ResultRecord records[5];
  int nsol;
  {
    std::lock_guard<std::mutex> hold(g_decoder_lock);
    int n = len < jlen ? len : jlen;
    nsol = nvxlib_decodekyvosol(reinterpret_cast<const uint8_t *>(bytes), n < 0 ? 0 : n, records);
  }
  SDK_LOG("in DecodeResult_JNI_2,nsol=%d", nsol);
  for (int i = 0; i < nsol; ++i) {
    const ResultRecord &r = records[i];
    env->SetIntField(result, week, r.week);
    env->SetDoubleField(result, sec, r.tow);
    env->SetIntField(result, stat, r.status);
    env->SetDoubleField(result, lat, r.lat * kRadToDeg);
    env->SetDoubleField(result, lon, r.lon * kRadToDeg);
    env->SetDoubleField(result, height, r.height);
    env->SetIntField(result, ns, r.ns);
    env->SetDoubleField(result, age, static_cast<double>(r.age));
    SDK_LOG("week=%d,weeks=%f,stat=%d,ns=%d", r.week, r.tow, r.status, r.ns);
  }
  env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
  return result;
}

JNIEXPORT void JNICALL Java_com_velmar_posnav_Orbilink_EndResultDecoder(JNIEnv *, jobject) {
  while (g_decoding.load()) {
    SDK_LOG("decoding.....");
    sleep(1);
  }
  SDK_LOG("EndResultDecodering.....");
  SDK_LOG("After EndResultDecoder!");
}

}  // extern "C"
