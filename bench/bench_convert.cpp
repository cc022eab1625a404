// convert_pixels for each mode on 1 MiB and 64 MiB of pixel data, written to
// /dev/null, beside a memcpy of as many bytes as the conversion writes. The
// input comes from a file in a RAM-backed folder ("file"), which adds the
// kernel's copy out of the page cache, and from an in-memory stream
// ("memory"), which leaves the conversion's own cost. Prints the ratios.
//
//   bench_convert [--dir=/dev/shm] [benchmark flags]
//   bench_convert --benchmark_repetitions=5   (ratios of the medians)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tim.h"
#include "tim_builder.h"

namespace {

std::string bench_dir = "/dev/shm";

const std::size_t sizes[] = {1u << 20, 64u << 20};

std::size_t output_bytes(int mode, std::size_t n)
{
    return mode == 0 ? 4 * n : mode == 1 ? 2 * n : n;
}

// Stored width for mode 3 rows that hold whole pixels, so the copy runs at
// full speed as it does for nearly every real image.
const std::uint16_t stored_width = 960;

std::string input_file(std::size_t n)
{
    const std::string path = bench_dir + "/timtotiff-bench-" + std::to_string(n) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        std::fclose(f);
        return path;
    }
    write_file(path, random_bytes(n, 42));
    return path;
}

enum Source { from_file, from_memory };
const char* const source_names[] = {"file", "memory"};

void convert(benchmark::State& state, int mode, std::size_t n, Source source)
{
    const std::string path = input_file(n);
    Bytes data = source == from_memory ? read_file(path) : Bytes();
    std::memcpy(palette_area, random_bytes(palette_size, 7).data(), palette_size);
    for (auto _ : state) {
        std::FILE* in = source == from_file ? std::fopen(path.c_str(), "rb") : fmemopen(data.data(), n, "rb");
        std::FILE* out = std::fopen("/dev/null", "wb");
        if (!in || !out || convert_pixels(mode, stored_width, in, out) != convert_ok) {
            state.SkipWithError("conversion failed");
            break;
        }
        std::fclose(in);
        std::fclose(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output_bytes(mode, n)));
    state.counters["in_bytes_per_second"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

void copy(benchmark::State& state, std::size_t bytes)
{
    std::vector<unsigned char> from = random_bytes(bytes, 3);
    std::vector<unsigned char> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

std::string size_name(std::size_t n)
{
    return std::to_string(n >> 20) + "MiB";
}

// Keeps each run's output rate so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions, the median stands for the benchmark.
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            const bool counts = r.run_type == Run::RT_Iteration || r.aggregate_name == "median";
            if (it != r.counters.end() && counts)
                rate[r.run_name.str()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--dir=", 6) == 0)
            bench_dir = argv[i] + 6;
        else
            args.push_back(argv[i]);
    }
    for (std::size_t n : sizes)
        for (int mode = 0; mode < 4; ++mode) {
            const std::string suffix = "mode" + std::to_string(mode) + "/" + size_name(n);
            for (Source source : {from_file, from_memory})
                benchmark::RegisterBenchmark(("convert_" + std::string(source_names[source]) + "/" + suffix).c_str(),
                                             convert, mode, n, source)
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("memcpy/" + suffix).c_str(), copy, output_bytes(mode, n))
                ->Unit(benchmark::kMillisecond);
        }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nconvert_pixels output rate / memcpy rate of the same byte count\n");
    std::printf("  %-14s %8s %8s\n", "", "file", "memory");
    for (std::size_t n : sizes)
        for (int mode = 0; mode < 4; ++mode) {
            const std::string suffix = "mode" + std::to_string(mode) + "/" + size_name(n);
            const double m = reporter.rate["memcpy/" + suffix];
            const double f = reporter.rate["convert_file/" + suffix];
            const double c = reporter.rate["convert_memory/" + suffix];
            if (m > 0)
                std::printf("  %-14s %8.2f %8.2f\n", suffix.c_str(), f / m, c / m);
        }
    benchmark::Shutdown();
    return 0;
}
