#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lyrics/matcher.hpp"
#include "lyrics/song.hpp"

namespace {

const char* const kChorus =
    "Santo, santo, santo é o Senhor Deus\nToda a terra está cheia da sua glória";

const char* const kVerses[] = {
    "Quando eu olho para o céu\nVejo a obra de tuas mãos",
    "Tu és o Deus que me sustenta\nNa tempestade és meu abrigo",
    "Teu amor me alcançou\nQuando eu nada merecia",
    "Eu me rendo ao teu querer\nFaz em mim a tua vontade",
    "Há um rio que corre\nDo trono do Cordeiro",
    "Tua graça me basta\nTeu poder se aperfeiçoa",
    "Em fraqueza sou forte\nPorque tu estás comigo",
    "Nada vai me separar\nDo amor de Jesus Cristo",
    "As montanhas se prostram\nDiante do teu nome",
    "Os céus proclamam\nA glória do Senhor",
    "Vem, Espírito Santo\nEnche este lugar",
    "Derrama o teu fogo\nSobre a tua igreja",
    "Eu navegarei\nNo oceano do Espírito",
    "E ali adorarei\nAo Deus do meu amor",
    "Cristo vive em mim\nNão sou mais escravo",
    "Fui comprado por um preço\nNa cruz do Calvário",
    "Levanto as minhas mãos\nE declaro o teu louvor",
    "Tu és fiel, Senhor\nTua misericórdia não tem fim",
    "Mesmo que a figueira\nNão floresça",
    "Eu confiarei\nNo Deus da minha salvação",
    "Grande é o Senhor\nE mui digno de louvor",
    "Na cidade do nosso Deus\nNo seu santo monte",
    "Lâmpada para os meus pés\nÉ a tua palavra",
    "Luz para o meu caminho\nEu não temerei",
    "Ainda que eu ande\nPelo vale da sombra",
    "Bondade e misericórdia\nMe seguirão",
    "Todos os dias da minha vida\nHabitarei na tua casa",
    "Aleluia, aleluia\nO nosso Deus reina",
    "Digno é o Cordeiro\nQue foi morto",
    "Poder e riqueza\nSabedoria e força",
};

song::Song forty_slides() {
    std::vector<song::Slide> slides = {{"Santo é o Senhor", 1}};
    int64_t number = 2;
    std::size_t verse = 0;
    while (number <= 41) {
        // A chorus after every three verses.
        const bool chorus = number % 4 == 1;
        slides.push_back({chorus ? kChorus : kVerses[verse++ % std::size(kVerses)], number});
        ++number;
    }
    return song::build_song(slides, true, 95);
}

// On slide 15 ("Vem, Espírito Santo / Enche este lugar"), its first words heard.
constexpr int64_t kSlide = 15;
matcher::Engine following() {
    matcher::Engine e(forty_slides(), matcher::MatcherConfig{}, kSlide, 0.0);
    e.on_transcript("Vem, Espírito Santo", true, 1.0);
    return e;
}

void run(benchmark::State& state, const char* partial) {
    matcher::Engine e = following();
    double now = 100.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e.on_transcript(partial, false, now));
        now += 0.001;
    }
    if (e.current() != kSlide || e.pending())
        state.SkipWithError("the engine moved: the figure would be wrong");
}

// The usual case: the congregation sings the current slide.
void BM_OnTranscriptFollowing(benchmark::State& state) {
    run(state, "enche");
}
BENCHMARK(BM_OnTranscriptFollowing)->Unit(benchmark::kMicrosecond);

// The same with recognition errors: the current slide no longer matches fully, so the
// jump search looks at every slide.
void BM_OnTranscriptMisheard(benchmark::State& state) {
    run(state, "enxe");
}
BENCHMARK(BM_OnTranscriptMisheard)->Unit(benchmark::kMicrosecond);

// The costly case: speech that matches no slide, so every search runs to the end.
void BM_OnTranscriptLost(benchmark::State& state) {
    run(state, "obrigado irmãos podem se sentar vamos orar juntos agora");
}
BENCHMARK(BM_OnTranscriptLost)->Unit(benchmark::kMicrosecond);

}  // namespace
