// The native side of the snapshot benchmark: the files a snapshot of this
// machine reads, a plain loop that opens, reads and closes each of them once,
// and a marker call that the system-call count looks for in strace's output.
#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "com_orvanta_stellix_bench_snapshot_SnapshotBench.h"
#include "snapshot_linux.h"

namespace {

struct PlainFile {
    std::string path;
    std::size_t read;  // bytes asked for by the one read: what the snapshot's reader asks for
};

std::vector<PlainFile>& Files() {
    static std::vector<PlainFile> files;
    return files;
}

}  // namespace

JNIEXPORT jobjectArray JNICALL Java_com_orvanta_stellix_bench_snapshot_SnapshotBench_snapshotFiles(JNIEnv* env,
                                                                                                 jclass) {
    std::vector<PlainFile>& files = Files();
    if (files.empty()) {
        stellix_standin::MachineReader reader(stellix_standin::ThisMachine());
        reader.RecordFiles(true);
        reader.Read();
        reader.Read();  // the second lists what every snapshot reads, without locating
        for (const std::string& f : reader.LastFilesRead()) {
            // The reader reads a part of /proc/cpuinfo's first record: so does the loop.
            files.push_back({f, f == "/proc/cpuinfo" ? std::size_t{1024} : std::size_t{16384}});
        }
    }
    jclass string = env->FindClass("java/lang/String");
    if (string == nullptr) return nullptr;
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(files.size()), string, nullptr);
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < files.size(); ++i) {
        jstring s = env->NewStringUTF(files[i].path.c_str());
        if (s == nullptr) return nullptr;
        env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
        if (env->ExceptionCheck()) return nullptr;
        env->DeleteLocalRef(s);
    }
    return out;
}

JNIEXPORT jlong JNICALL Java_com_orvanta_stellix_bench_snapshot_SnapshotBench_plainRead(JNIEnv*, jclass) {
    static char buffer[16384];
    jlong bytes = 0;
    for (const PlainFile& f : Files()) {
        const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, buffer, f.read);
        if (n > 0) bytes += n;
        ::close(fd);
    }
    return bytes;
}

JNIEXPORT void JNICALL Java_com_orvanta_stellix_bench_snapshot_SnapshotBench_mark(JNIEnv*, jclass, jint id) {
    ::close(-static_cast<int>(id));  // fails at once, and strace shows it as close(-id)
}
