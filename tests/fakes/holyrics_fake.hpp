// A fake Holyrics API Server: POST /api/{Action}?token=..., JSON bodies, replies
// in the envelope {"status":"ok","data":...} or {"status":"error","error":...}.
// Tokens carry granted actions; a presentation on screen moves with the slide
// actions; verse presentations report Holyrics' own Bible-wide slide numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/http_fake.hpp"
#include "fakes/oversized.hpp"

namespace fakes {

struct HolyricsSlide {
    std::string text;
    // For verse presentations: the reference shown while this slide is on
    // screen (reported as the presentation's name) and Holyrics' own slide
    // number over the whole Bible version (reported as slide_number).
    std::optional<std::string> name;
    std::optional<int64_t> number;
};

struct HolyricsPresentation {
    std::string id;
    std::string type = "song";
    std::string name;
    std::vector<HolyricsSlide> slides;
    size_t index = 0;  // slide on screen, from 0
    bool report_total = true;

    // A song: slides numbered from 1 by position.
    static HolyricsPresentation song(std::string id, std::string name,
                                     std::vector<std::string> texts);
    // A Bible passage: per verse (number, parts) one slide per part, named
    // "<chapter_name>:<verse>" and numbered from `first_own` on.
    static HolyricsPresentation passage(std::string id, std::string chapter_name,
                                        std::vector<std::pair<int, int>> verse_parts,
                                        int64_t first_own);
};

struct HolyricsSong {
    std::string id{}, title{}, artist{}, author{}, note{}, key{};
    bool archived = false;
    std::vector<std::string> slides{};
};

// Every action the fake understands (CheckPermissions aside).
const std::vector<std::string>& holyrics_actions();

// How GetMediaPlaylist describes an item. WithIds: "id" (the item's own), "type",
// "name", and the song's "song_id" or the verse's "verse_id". Documented: only "id",
// "type" and "name", the members Holyrics' API documentation gives; a song's name is
// its title, a passage's the reference as Holyrics writes it.
enum class MediaShape { WithIds, Documented };

class HolyricsFake : public HttpFake {
  public:
    HolyricsFake();

    // Tokens: an unknown token is refused with "invalid token"; an action the
    // token was not granted with "Unauthorized action".
    void add_token(const std::string& token, std::set<std::string> granted);
    void add_token_with_all(const std::string& token);
    void grant(const std::string& token, const std::string& action);
    // The operator's answer to a pending permission request: grants what
    // CheckPermissions asked for and the token lacked.
    void approve_pending(const std::string& token);
    // The text reported as request_status in a refusal (default "pending").
    void set_request_status(std::string status);

    void set_presentation(std::optional<HolyricsPresentation> p);
    std::optional<HolyricsPresentation> presentation() const;
    void add_song(HolyricsSong song);
    void set_bible_settings(nlohmann::json settings);
    void set_backgrounds(nlohmann::json backgrounds);
    // The reply data of IdentifyVerseReferences for `value` (default: []).
    void set_references(const std::string& value, nlohmann::json data);
    // Older Holyrics: ShowVerse refuses the list form {"ids": [...]}.
    void set_show_verse_accepts_ids(bool accepts);

    // While set, the reads (GetCurrentPresentation, GetSongs, GetLyrics, GetMediaPlaylist,
    // GetBackgrounds) answer oversized, whatever was asked (slides included always).
    void set_oversized(std::optional<Oversized> o);

    std::vector<std::string> shown_verses() const;  // ids passed to ShowVerse
    nlohmann::json media_playlist() const;          // as GetMediaPlaylist reports it
    void set_media_playlist(nlohmann::json items);
    void set_media_shape(MediaShape shape);  // default: WithIds
    // Holyrics shows items added with AddToPlaylist only after this delay
    // (default: at once).
    void set_playlist_delay(std::chrono::milliseconds delay);

  protected:
    Reply answer(const LoggedRequest& request) override;

  private:
    std::optional<std::string> oversized(const std::string& action) const;
    nlohmann::json act(const std::string& action, const nlohmann::json& body, bool& ok);
    nlohmann::json add_to_playlist(const nlohmann::json& items, bool ignore_duplicates);
    nlohmann::json as_reported(const nlohmann::json& entries) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>> tokens_;
    std::map<std::string, std::set<std::string>> pending_;
    std::string request_status_ = "pending";
    std::optional<HolyricsPresentation> presentation_;
    std::vector<HolyricsSong> songs_;
    nlohmann::json bible_settings_;
    nlohmann::json backgrounds_;
    std::map<std::string, nlohmann::json> references_;
    bool show_verse_ids_ = true;
    std::vector<std::string> shown_;
    nlohmann::json playlist_ = nlohmann::json::array();
    std::chrono::milliseconds playlist_delay_{0};
    MediaShape shape_ = MediaShape::WithIds;
    // Added entries not shown yet, with the time they show up.
    std::vector<std::pair<std::chrono::steady_clock::time_point, nlohmann::json>> arriving_;
    void show_arrived();
    int next_item_ = 1;
    std::optional<Oversized> oversized_;
};

}  // namespace fakes
