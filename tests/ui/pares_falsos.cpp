// The peers of a real-window test, in one process: the fake Holyrics showing a song and
// holding a small song library (a second one whose media list has the documented form, a
// third whose token lacks a Bible permission, and a ProPresenter), the fake recognition
// service singing the song, and a private PulseAudio server whose default input, a line
// input, carries a steady tone (the room is not silent), listed before a computer's own
// microphone.
// Prints one JSON line with the addresses and the PulseAudio environment, then runs until its
// standard input closes. A long run drives the peers with lines on standard input, each
// answered with "ok" (anything else with "desconhecido: <word>"):
//     musica <id> <nome>        shows another song (the same lyric) from its first slide
//     letra <k> <id> <nome>     shows lyric k (0 the first song's, 1 to 3 others, each with
//                               its own words) from its first slide; the recognition
//                               service sings it to every connection from then on
//     parar                     the presentation program stops answering (its port closes)
//     calar                     it answers one more request, then closes every connection
//                               unanswered: sent before a song change, the poll that sees
//                               the new song is answered and the read of its slides is not
//     voltar                    and comes back (on the same port), answering every request
//     lento                     it answers every request one byte a second (a reply stalls)
//     normal                    and answers at once again
// With --longo the recognition service does not keep the audio it hears.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "fakes/asr_server.hpp"
#include "fakes/holyrics_fake.hpp"
#include "fakes/live_session.hpp"
#include "fakes/propresenter_fake.hpp"
#include "fakes/pulse_daemon.hpp"

namespace {

using testkit::SungLine;

// Three more songs for a long run, each sung through in some 12 s, with no line shared with
// another song or repeated inside one: a slide reached out of order is a fault of following.
constexpr SungLine kLuz[] = {
    {1.0, "A luz da manhã", false},
    {1.8, "A luz da manhã já brilhou", true},
    {2.6, "O céu inteiro", false},
    {3.4, "O céu inteiro se abriu", true},
    {4.2, "Cantamos juntos ao Senhor", false},
    {5.0, "Cantamos juntos ao Senhor com alegria e gratidão", true},
    {6.2, "Nas águas calmas", false},
    {7.0, "Nas águas calmas do seu rio", true},
    {7.8, "A nossa sede", false},
    {8.6, "A nossa sede terminou", true},
    {9.8, "Louvado seja o seu nome", false},
    {10.8, "Louvado seja o seu nome por toda a terra e todo o mar", true},
};
constexpr SungLine kCaminho[] = {
    {1.0, "Pelo caminho estreito", false},
    {1.8, "Pelo caminho estreito eu vou", true},
    {2.6, "Seguindo os passos", false},
    {3.4, "Seguindo os passos do pastor", true},
    {4.4, "Quando a noite escurecer", false},
    {5.2, "Quando a noite escurecer sua palavra me guiará", true},
    {6.4, "Não temerei o vendaval", false},
    {7.2, "Não temerei o vendaval pois ele acalma o coração", true},
    {8.4, "E no final desta jornada", false},
    {9.2, "E no final desta jornada verei a casa do meu pai", true},
    {10.4, "Aleluia, aleluia", false},
    {11.2, "Aleluia, aleluia, o meu pastor me guardará", true},
};
constexpr SungLine kPao[] = {
    {1.0, "Tu és o pão", false},
    {1.8, "Tu és o pão da vida", true},
    {2.6, "Que desce", false},
    {3.4, "Que desce lá do céu", true},
    {4.4, "Quem vem a ti não passa fome", false},
    {5.4, "Quem vem a ti não passa fome, quem crê não terá mais sede", true},
    {6.6, "Reunidos nesta mesa", false},
    {7.6, "Reunidos nesta mesa partilhamos teu amor", true},
    {8.8, "Até que voltes, ó Senhor", false},
    {9.8, "Até que voltes, ó Senhor, anunciaremos tua cruz", true},
};

struct Letra {
    std::vector<std::string> slides;  // slide 1 the title
    std::span<const SungLine> cantada;
};

const std::vector<Letra>& letras() {
    static const std::vector<Letra> todas = {
        {testkit::repeated_chorus_song(), testkit::repeated_chorus_lines()},
        {{"Luz da Manhã", "A luz da manhã já brilhou\nO céu inteiro se abriu",
          "Cantamos juntos ao Senhor\nCom alegria e gratidão",
          "Nas águas calmas do seu rio\nA nossa sede terminou",
          "Louvado seja o seu nome\nPor toda a terra e todo o mar"},
         kLuz},
        {{"Caminho Estreito", "Pelo caminho estreito eu vou\nSeguindo os passos do pastor",
          "Quando a noite escurecer\nSua palavra me guiará",
          "Não temerei o vendaval\nPois ele acalma o coração",
          "E no final desta jornada\nVerei a casa do meu pai",
          "Aleluia, aleluia\nO meu pastor me guardará"},
         kCaminho},
        {{"Pão da Vida", "Tu és o pão da vida\nQue desce lá do céu",
          "Quem vem a ti não passa fome\nQuem crê não terá mais sede",
          "Reunidos nesta mesa\nPartilhamos teu amor",
          "Até que voltes, ó Senhor\nAnunciaremos tua cruz"},
         kPao},
    };
    return todas;
}

}  // namespace

int main(int argc, char** argv) {
    const bool longo = argc > 1 && std::string_view(argv[1]) == "--longo";
    auto pulse = testkit::PulseDaemon::start(false);
    if (!pulse) return 1;
    testkit::PipeSource mesa(*pulse, "mesa", "Entrada de linha", "s16le", 48000, 1);
    testkit::PipeSource interno(*pulse, "interno", "Microfone interno", "s16le", 48000, 1);
    if (!mesa.loaded() || !interno.loaded() || !pulse->pactl({"set-default-source", "mesa"}))
        return 1;
    testkit::ToneFeeder tom(mesa, "s16le", 48000, 1, 0, 0.3);

    fakes::HolyricsFake holyrics;
    holyrics.add_token_with_all("tok-janela");
    const uint16_t port = holyrics.start();
    holyrics.set_presentation(fakes::HolyricsPresentation::song("s1", "Digno", letras()[0].slides));
    // The library that the service builder reads and sends from.
    holyrics.add_song({.id = "m-grandioso", .title = "Grandioso És Tu", .artist = "Hinário"});
    holyrics.add_song({.id = "m-castelo", .title = "Castelo Forte", .artist = "Lutero"});
    // A second Holyrics with the same token and library, whose media list answers only
    // the members Holyrics' API documentation gives (the item's own id, type and name).
    fakes::HolyricsFake documentado;
    documentado.add_token_with_all("tok-janela");
    const uint16_t port_documentado = documentado.start();
    documentado.set_media_shape(fakes::MediaShape::Documented);
    documentado.add_song({.id = "m-grandioso", .title = "Grandioso És Tu", .artist = "Hinário"});
    documentado.add_song({.id = "m-castelo", .title = "Castelo Forte", .artist = "Lutero"});
    // A third Holyrics showing the same song, whose token has not yet been allowed to change
    // the Bible settings (the request waits on Holyrics' screen), and a ProPresenter with
    // nothing on screen: what the live page says of Holyrics when the program changes.
    fakes::HolyricsFake sem_biblia;
    std::set<std::string> quase(fakes::holyrics_actions().begin(), fakes::holyrics_actions().end());
    quase.erase("SetBibleSettings");
    sem_biblia.add_token("tok-janela", quase);
    const uint16_t port_sem_biblia = sem_biblia.start();
    sem_biblia.set_presentation(
        fakes::HolyricsPresentation::song("s1", "Digno", letras()[0].slides));
    fakes::ProPresenterFake propresenter;
    const uint16_t port_propresenter = propresenter.start();

    fakes::AsrServer::Options options;
    options.bearer = "tok-conta";
    options.keep_audio = !longo;
    fakes::AsrServer asr(options);
    asr.set_default(testkit::sung_through(letras()[0].cantada));

    const char* server = std::getenv("PULSE_SERVER");
    const char* cookie = std::getenv("PULSE_COOKIE");
    std::cout << nlohmann::json{{"holyrics_port", port},
                                {"holyrics_documentado_port", port_documentado},
                                {"holyrics_sem_biblia_port", port_sem_biblia},
                                {"propresenter_port", port_propresenter},
                                {"holyrics_token", "tok-janela"},
                                {"asr_base", asr.base()},
                                {"asr_token", "tok-conta"},
                                {"pulse_server", server ? server : ""},
                                {"pulse_cookie", cookie ? cookie : ""}}
                     .dump()
              << std::endl;
    // The service learns the new words before the program can see the new song.
    auto mostrar = [&](std::size_t k, const std::string& id, const std::string& nome) {
        asr.set_default(testkit::sung_through(letras()[k].cantada));
        holyrics.set_presentation(fakes::HolyricsPresentation::song(id, nome, letras()[k].slides));
        holyrics.clear_log();
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string what;
        in >> what;
        std::size_t k = 0;
        std::string id, nome;
        if (what == "musica" || what == "letra") {
            if (what == "letra") in >> k;
            in >> id;
            std::getline(in >> std::ws, nome);
            if (in.fail() || k >= letras().size() || nome.empty()) {
                std::cout << "desconhecido: " << what << std::endl;
                continue;
            }
            mostrar(k, id, nome);
        } else if (what == "parar") {
            holyrics.stop();
        } else if (what == "calar") {
            auto calado = fakes::Fault::close_without_reply();
            calado.spare = 1;
            holyrics.set_fault(calado);
        } else if (what == "voltar") {
            holyrics.clear_faults();
            holyrics.start_at("127.0.0.1", port);
        } else if (what == "lento") {
            holyrics.set_fault(fakes::Fault::trickle(std::chrono::seconds(1)));
        } else if (what == "normal") {
            holyrics.clear_faults();
        } else {
            std::cout << "desconhecido: " << what << std::endl;
            continue;
        }
        std::cout << "ok" << std::endl;
    }
    return 0;
}
