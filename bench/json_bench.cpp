// The JSON serializer on a 25 MB document of 200k small objects, read and written in memory;
// the peers are Python's json.loads and json.dumps on the same text (bench/compare_ser.py).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libs/serialize/json.h"
#include "libs/serialize/ser.h"
#include "vm/vm.h"

namespace {

// The text json.dumps gives for the peer's document.
std::string makeDocument()
{
    std::string s = "[";
    char buf[256];
    for (int i = 0; i < 200000; i++) {
        char score[32];
        std::snprintf(score, sizeof score, "%.2f", i * 0.25);
        std::string sc = score;
        // Python prints the shortest form but keeps one digit after the point: "0.50" becomes
        // "0.5", "1.00" becomes "1.0" and "0.25" stays.
        while (sc.back() == '0' && sc[sc.size() - 2] != '.')
            sc.pop_back();
        int n = std::snprintf(buf, sizeof buf,
                              "%s{\"id\": %d, \"name\": \"item%d\", \"score\": %s, \"tags\": [\"red\", \"green\", "
                              "\"blue\"], \"ok\": true, \"text\": \"lorem ipsum dolor %d\"}",
                              i ? ", " : "", i, i, sc.c_str(), i);
        s.append(buf, size_t(n));
    }
    return s + "]";
}

// One VM, the document text and the registered JSON serializer for one benchmark run. The
// destructor frees the registered record and then clears the registration, so that no pointer to
// the freed record stays behind.
struct Json {
    VMState *L = vm_OpenState();
    std::string text = makeDocument();
    Json() { ser_SetJsonSerializer(json_NewRecord()); }
    ~Json()
    {
        vm_CloseState(L);
        json_FreeRecord(ser_GetJsonSerializer());
        ser_SetJsonSerializer(nullptr);
    }
    int32_t read()
    {
        // The cursor is made anew for each call, so each read starts at the first byte of the
        // text.
        SerReadCursor c{reinterpret_cast<const uint8_t *>(text.data()),
                        reinterpret_cast<const uint8_t *>(text.data()) + text.size()};
        return ser_DeserializeTable(L, 0, -1, -1, "default", 0, 0, 0, nullptr, &c);
    }
};

void BM_JsonDeserialize(benchmark::State &state)
{
    Json j;
    state.counters["bytes"] = double(j.text.size());
    for (auto _ : state) {
        if (j.read())
            state.SkipWithError("read failed");
        // Emptying the stack lets go of the table just read; otherwise one more table would stay
        // reachable after each pass.
        vm_SetTop(j.L, 0);
    }
}
BENCHMARK(BM_JsonDeserialize)->Unit(benchmark::kMillisecond);

void BM_JsonSerialize(benchmark::State &state)
{
    Json j;
    // The table is read once, outside the timed loop, and stays at stack index 1, where the
    // serializer call below finds it.
    if (j.read())
        state.SkipWithError("read failed");
    size_t bytes = 0;
    for (auto _ : state) {
        // Each pass starts with an empty sink, so growing the buffer is part of the measured time.
        // The buffer is the caller's to free.
        MemorySink sink{nullptr, 0, 0};
        if (ser_SerializeTable(j.L, 1, 0, -1, -1, "default", 0, 0, 0, nullptr, &sink))
            state.SkipWithError("write failed");
        bytes = sink.used;
        std::free(sink.data);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_JsonSerialize)->Unit(benchmark::kMillisecond);

}  // namespace
