// The peers of a real-window test, in one process: the fake Holyrics showing a song and
// holding a small song library (and a second one whose media list has the documented
// form), the fake recognition service singing the song, and a private PulseAudio server
// whose default input, a line input, carries a steady tone (the room is not silent),
// listed before a computer's own microphone.
// Prints one JSON line with the addresses and the PulseAudio environment, then runs until its
// standard input closes. A long run drives the peers with lines on standard input, each
// answered with "ok" (anything else with "desconhecido: <word>"):
//     musica <id> <nome>   shows another song (the same lyric) from its first slide
//     parar                the presentation program stops answering (its port closes)
//     voltar               and comes back on the same port
// With --longo the recognition service does not keep the audio it hears.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "fakes/asr_server.hpp"
#include "fakes/holyrics_fake.hpp"
#include "fakes/live_session.hpp"
#include "fakes/pulse_daemon.hpp"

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
    holyrics.set_presentation(
        fakes::HolyricsPresentation::song("s1", "Digno", testkit::repeated_chorus_song()));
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

    fakes::AsrServer::Options options;
    options.bearer = "tok-conta";
    options.keep_audio = !longo;
    fakes::AsrServer asr(options);
    asr.set_default(testkit::repeated_chorus_sung());

    const char* server = std::getenv("PULSE_SERVER");
    const char* cookie = std::getenv("PULSE_COOKIE");
    std::cout << nlohmann::json{{"holyrics_port", port},
                                {"holyrics_documentado_port", port_documentado},
                                {"holyrics_token", "tok-janela"},
                                {"asr_base", asr.base()},
                                {"asr_token", "tok-conta"},
                                {"pulse_server", server ? server : ""},
                                {"pulse_cookie", cookie ? cookie : ""}}
                     .dump()
              << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "musica") {
            std::string id, nome;
            in >> id;
            std::getline(in >> std::ws, nome);
            holyrics.set_presentation(
                fakes::HolyricsPresentation::song(id, nome, testkit::repeated_chorus_song()));
            holyrics.clear_log();
        } else if (what == "parar") {
            holyrics.stop();
        } else if (what == "voltar") {
            holyrics.start_at("127.0.0.1", port);
        } else {
            std::cout << "desconhecido: " << what << std::endl;
            continue;
        }
        std::cout << "ok" << std::endl;
    }
    return 0;
}
