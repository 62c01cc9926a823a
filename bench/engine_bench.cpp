// Google Benchmark of the engine's two hot paths, each beside a baseline that does less:
// decoding and tokenizing beside a plain word count over the same bytes, and the phrase
// tally beside std::unordered_map counting the same keys. Prints the ratios at the end.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/decode.h"
#include "engine/phrase_table.h"
#include "engine/tokenizer.h"

namespace {

using namespace tallyweave::engine;

// About 16 MB of text: words drawn from a Zipf-like vocabulary, some capitals, punctuation
// and markup, a few accented words, lines of 5 to 20 words.
const std::string& sampleText()
{
    // Built once on first use and shared by every benchmark, so building it is never timed; the
    // fixed seed 7 gives every run the same text.
    static const std::string text = [] {
        std::mt19937 random(7);
        std::vector<std::string> vocabulary;
        for (int i = 0; i < 50000; ++i) {
            std::string word;
            // Each word has 2 to 10 lowercase letters.
            const int length = 2 + random() % 9;
            for (int c = 0; c < length; ++c)
                word.push_back(static_cast<char>('a' + random() % 26));
            // Subtracting 32 turns a lowercase ASCII letter into its capital, so 'q' becomes 'Q'.
            if (i % 7 == 0)
                word[0] = static_cast<char>(word[0] - 32);
            if (i % 11 == 0)
                word += ",";
            if (i % 97 == 0)
                word = "<b>" + word;
            if (i % 131 == 0)
                word += "\xC3\xA9";
            vocabulary.push_back(word);
        }
        std::string out;
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        // 16u << 20 is 16 MiB; the line under way is finished, so the text ends slightly longer.
        while (out.size() < (16u << 20)) {
            const int words = 5 + random() % 16;
            for (int w = 0; w < words; ++w) {
                // pow(50000, u) for u uniform in [0, 1) is spread evenly in its logarithm, so low
                // ranks come up far more often: u = 0 gives rank 0, and u = 0.5 gives 223, which
                // becomes rank 222.
                const auto rank = static_cast<std::size_t>(std::pow(50000.0, uniform(random))) - 1;
                out += vocabulary[rank];
                out += (w + 1 < words) ? " " : "\r\n";
            }
        }
        return out;
    }();
    return text;
}

void BM_WordCountBaseline(benchmark::State& state)
{
    const std::string& text = sampleText();
    // Only counts the places where a space gives way to another character, with no decoding and no
    // dictionary.
    for (auto _ : state) {
        std::size_t words = 0;
        bool inWord = false;
        for (const char c : text) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            words += !space && !inWord;
            inWord = !space;
        }
        benchmark::DoNotOptimize(words);
    }
    // Both text benchmarks count the raw sample bytes, so their throughputs can be compared
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WordCountBaseline)->Unit(benchmark::kMillisecond);

void BM_DecodeAndTokenize(benchmark::State& state)
{
    const std::string& text = sampleText();
    for (auto _ : state) {
        // The dictionary starts empty in each iteration, so every pass pays to add each word
        // again.
        WordDict words;
        WordResolver resolver(words);
        std::vector<WordId> tokens;
        tokens.reserve(text.size() / 4);
        const std::string decoded = decodeToUtf8(text);
        tokenize(decoded, resolver, tokens);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeAndTokenize)->Unit(benchmark::kMillisecond);

// A fixed word stream: the tokens of the sample text.
const std::vector<WordId>& sampleTokens()
{
    // Tokenized once, straight from the sample text and without decodeToUtf8, outside every timed
    // loop.
    static const std::vector<WordId> tokens = [] {
        WordDict words;
        WordResolver resolver(words);
        std::vector<WordId> out;
        tokenize(sampleText(), resolver, out);
        return out;
    }();
    return tokens;
}

template <typename Visit>
void forEachLine(const std::vector<WordId>& tokens, Visit&& visit)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Each line is passed without its kLineEnd, and two line ends in a row give an empty span.
        if (tokens[i] == kLineEnd) {
            visit(std::span<const WordId>(tokens.data() + start, i - start));
            start = i + 1;
        }
    }
}

void BM_TallyBaseline(benchmark::State& state)
{
    const auto& tokens = sampleTokens();
    for (auto _ : state) {
        std::unordered_map<std::uint64_t, std::uint32_t> pairs;
        forEachLine(tokens, [&](std::span<const WordId> line) {
            // Packs each pair of neighbouring words into a single key, the first word in the high
            // 32 bits: words 3 and 5 give (3 << 32) | 5.
            for (std::size_t w = 0; w + 1 < line.size(); ++w)
                ++pairs[(std::uint64_t(line[w]) << 32) | line[w + 1]];
        });
        benchmark::DoNotOptimize(pairs.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tokens.size()));
}
BENCHMARK(BM_TallyBaseline)->Unit(benchmark::kMillisecond);

void BM_Tally(benchmark::State& state)
{
    const auto& tokens = sampleTokens();
    for (auto _ : state) {
        // A new table is made in each iteration, so the baseline's map and this table both start
        // empty.
        const auto table = makePhraseTable(2, 0, 1);
        forEachLine(tokens, [&](std::span<const WordId> line) { table->addLine(line, 1); });
        benchmark::DoNotOptimize(table->size());
    }
    // Items are counted as every token, line ends included, just as the baseline counts them.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tokens.size()));
}
BENCHMARK(BM_Tally)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time so the ratios can be printed after the usual table.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The usual console table is printed first; each run's time is then kept under its name,
        // and a later run of the same name overwrites it.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* name, const char* baseline) {
        // A ratio is printed only when both benchmarks ran, so a filter that leaves one out prints
        // nothing for that pair.
        if (reporter.times.count(name) && reporter.times.count(baseline))
            std::printf("%-22s %.2fx the time of %s\n", name, reporter.times[name] / reporter.times[baseline], baseline);
    };
    ratio("BM_DecodeAndTokenize", "BM_WordCountBaseline");
    ratio("BM_Tally", "BM_TallyBaseline");
    return 0;
}
