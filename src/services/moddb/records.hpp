/*
 * Gives the mod database's JSON a typed form: the structs hold the data, and a json_record
 * overload for each ties JSON keys to members. The readers near the end turn a whole answer text,
 * or one parsed value, into a struct through those tables and hand back a Result. The serialize
 * functions walk the same tables the other way and append JSON to a string. Nested records need no
 * code of their own, because a list member is handled through the table of its element type. The
 * functions keep no state between calls.
 */
#pragma once
// Records of the mod database API as it sends them (its own lower-case keys), the
// filters pair handed to the page, and the release modinfo kept in the cache file.
// All are read strictly: duplicate keys fail, unknown keys are skipped, a record may
// also come as an array by position.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/result.hpp"
#include "foundation/json/json.hpp"

namespace hfm::moddb {

// One short record per mod in the mod list answer.
struct ModDbSummary {
  // A number here, while RemoteModInfo::modid is text; the two can't be compared directly.
  std::int64_t modid = 0;
  std::optional<std::int64_t> assetid;
  // An empty optional is not the same as 0: a record with downloads 0 and one without downloads
  // compare unequal.
  std::optional<std::int64_t> downloads;
  std::optional<std::int64_t> follows;
  std::optional<std::int64_t> trendingpoints;
  std::optional<std::int64_t> comments;
  std::string name;
  std::optional<std::string> summary;
  std::vector<std::string> modidstrs;
  std::optional<std::string> author;
  std::optional<std::string> urlalias;
  std::optional<std::string> side;
  std::optional<std::string> type;
  std::optional<std::string> logo;
  std::vector<std::string> tags;
  std::optional<std::string> lastreleased;
  // Compares member by member, so a member added to the struct joins the comparison by itself.
  // Lists are equal only with the same elements in the same order.
  bool operator==(const ModDbSummary&) const = default;
};

// Body of the mod list request; read, never written.
struct ModDbListResponse {
  // Decoding only stores this text. A successful Result says that the JSON had the right shape,
  // not which status it carries.
  std::string statuscode;
  std::vector<ModDbSummary> mods;
};

// One downloadable version of a mod. It is read both as an element of ModDbDetail::releases and by
// itself, when the page sends one back.
struct ModDbRelease {
  std::int64_t releaseid = 0;
  // fill_mod_updates copies this to latest_download_url and filename to latest_filename as they
  // stand, so either can be empty although a newer version is known.
  std::optional<std::string> mainfile;
  std::optional<std::string> filename;
  std::optional<std::int64_t> fileid;
  std::optional<std::int64_t> downloads;
  std::vector<std::string> tags;
  std::optional<std::string> modidstr;
  // When the first release has no value here, fill_mod_updates skips the mod; it does not go on to
  // an older release.
  std::optional<std::string> modversion;
  std::optional<std::string> created;
  std::optional<std::string> changelog;
  bool operator==(const ModDbRelease&) const = default;
};

struct ModDbDetail {
  std::int64_t modid = 0;
  std::optional<std::int64_t> assetid;
  std::string name;
  std::optional<std::string> text;
  std::optional<std::string> author;
  std::optional<std::string> urlalias;
  std::optional<std::string> logofilename;
  std::optional<std::string> logofile;
  std::optional<std::string> homepageurl;
  std::optional<std::string> sourcecodeurl;
  std::optional<std::string> wikiurl;
  std::optional<std::string> issuetrackerurl;
  std::optional<std::string> side;
  std::vector<std::string> tags;
  // fill_mod_updates takes front() as the latest release, so the order carries meaning: with 1.3.0
  // before 1.2.0, the installed version is compared with 1.3.0. Sorting this list another way
  // would change that result.
  std::vector<ModDbRelease> releases;  // newest first, as the mod database lists them
  std::optional<std::string> lastreleased;
  std::optional<std::int64_t> downloads;
  std::optional<std::int64_t> follows;
  bool operator==(const ModDbDetail&) const = default;
};

// An answer without a mod still decodes successfully, so a caller has two things to test: the
// Result, then whether mod holds a value.
struct ModDbDetailResponse {
  std::string statuscode;
  std::optional<ModDbDetail> mod;  // absent or null: no such mod
};

// ModDbTag and ModDbGameVersion share keys and rules but keep their own names in errors.
struct ModDbTag {
  std::int64_t tagid = 0;
  std::string name;
  std::optional<std::string> color;
  bool operator==(const ModDbTag&) const = default;
};

struct ModDbGameVersion {
  std::int64_t tagid = 0;
  std::string name;
  std::optional<std::string> color;
  bool operator==(const ModDbGameVersion&) const = default;
};

struct ModDbTagsResponse {
  std::string statuscode;
  std::vector<ModDbTag> tags;
};

struct ModDbGameVersionsResponse {
  std::string statuscode;
  std::vector<ModDbGameVersion> gameversions;
};

// The system's own record: note the key `gameVersions`.
struct ModDbFilters {
  std::vector<ModDbTag> tags;
  std::vector<ModDbGameVersion> gameVersions;
  bool operator==(const ModDbFilters&) const = default;
};

// What one release archive's modinfo.json declares, as kept in the cache.
struct RemoteModInfo {
  // Text and optional, as is version: an archive that declares neither can still be recorded.
  std::optional<std::string> modid;
  std::optional<std::string> version;
  // A map holds one requirement per id and is walked in id order, whatever order the entries came
  // in.
  std::map<std::string, std::string> dependencies;  // dependency id -> version requirement
  bool operator==(const RemoteModInfo&) const = default;
};

// The unnamed Tag parameter carries no data; its type picks the overload, and argument-dependent
// lookup finds it in this namespace. The return type is deduced, so the definition must be visible
// before any code that uses it. The same holds for the overloads below.
inline auto json_record(json::Tag<ModDbSummary>) {
  using namespace hfm::json;
  using S = ModDbSummary;
  // The quoted keys are the wire format and are independent of the member names, so renaming a
  // member leaves the JSON as it was. The order matters too, since a record may come as an array
  // by position: a field put in the middle shifts those after it.
  return record<S>("ModDbSummary", field("modid", &S::modid), field("assetid", &S::assetid),
                   field("downloads", &S::downloads), field("follows", &S::follows),
                   field("trendingpoints", &S::trendingpoints), field("comments", &S::comments),
                   field("name", &S::name), field("summary", &S::summary),
                   field_or_default("modidstrs", &S::modidstrs), field("author", &S::author),
                   field("urlalias", &S::urlalias), field("side", &S::side), field("type", &S::type),
                   field("logo", &S::logo), field_or_default("tags", &S::tags),
                   field("lastreleased", &S::lastreleased));
}

inline auto json_record(json::Tag<ModDbListResponse>) {
  using namespace hfm::json;
  using R = ModDbListResponse;
  // The status has to be there, but mods may be left out and then stays an empty list.
  return record<R>("ModDbListResponse", field("statuscode", &R::statuscode),
                   field_or_default("mods", &R::mods));
}

inline auto json_record(json::Tag<ModDbRelease>) {
  using namespace hfm::json;
  using R = ModDbRelease;
  // This table serves two sources, the database's answer and the page's command argument, so a
  // changed key must suit both.
  return record<R>("ModDbRelease", field("releaseid", &R::releaseid), field("mainfile", &R::mainfile),
                   field("filename", &R::filename), field("fileid", &R::fileid),
                   field("downloads", &R::downloads), field_or_default("tags", &R::tags),
                   field("modidstr", &R::modidstr), field("modversion", &R::modversion),
                   field("created", &R::created), field("changelog", &R::changelog));
}

inline auto json_record(json::Tag<ModDbDetail>) {
  using namespace hfm::json;
  using D = ModDbDetail;
  // Used for reading the answer and for writing the detail out again, so the written JSON has the
  // database's lower-case keys.
  return record<D>("ModDbDetail", field("modid", &D::modid), field("assetid", &D::assetid),
                   field("name", &D::name), field("text", &D::text), field("author", &D::author),
                   field("urlalias", &D::urlalias), field("logofilename", &D::logofilename),
                   field("logofile", &D::logofile), field("homepageurl", &D::homepageurl),
                   field("sourcecodeurl", &D::sourcecodeurl), field("wikiurl", &D::wikiurl),
                   field("issuetrackerurl", &D::issuetrackerurl), field("side", &D::side),
                   field_or_default("tags", &D::tags), field_or_default("releases", &D::releases),
                   field("lastreleased", &D::lastreleased), field("downloads", &D::downloads),
                   field("follows", &D::follows));
}

inline auto json_record(json::Tag<ModDbDetailResponse>) {
  using namespace hfm::json;
  using R = ModDbDetailResponse;
  // Plain field is enough for mod because the member is optional; the lists in the other answers
  // use field_or_default instead.
  return record<R>("ModDbDetailResponse", field("statuscode", &R::statuscode), field("mod", &R::mod));
}

inline auto json_record(json::Tag<ModDbTag>) {
  using namespace hfm::json;
  using T = ModDbTag;
  return record<T>("ModDbTag", field("tagid", &T::tagid), field("name", &T::name), field("color", &T::color));
}

inline auto json_record(json::Tag<ModDbGameVersion>) {
  using namespace hfm::json;
  using T = ModDbGameVersion;
  // Apart from the record name, this matches the ModDbTag table; a change to the keys of one
  // belongs in the other as well.
  return record<T>("ModDbGameVersion", field("tagid", &T::tagid), field("name", &T::name),
                   field("color", &T::color));
}

inline auto json_record(json::Tag<ModDbTagsResponse>) {
  using namespace hfm::json;
  using R = ModDbTagsResponse;
  return record<R>("ModDbTagsResponse", field("statuscode", &R::statuscode),
                   field_or_default("tags", &R::tags));
}

inline auto json_record(json::Tag<ModDbGameVersionsResponse>) {
  using namespace hfm::json;
  using R = ModDbGameVersionsResponse;
  return record<R>("ModDbGameVersionsResponse", field("statuscode", &R::statuscode),
                   field_or_default("gameversions", &R::gameversions));
}

inline auto json_record(json::Tag<ModDbFilters>) {
  using namespace hfm::json;
  using F = ModDbFilters;
  // Both lists use plain field here, unlike the lists in the answers. The spelling `gameVersions`
  // also differs from the answer's `gameversions`, so the two tables can't stand in for each
  // other.
  return record<F>("ModDbFilters", field("tags", &F::tags), field("gameVersions", &F::gameVersions));
}

inline auto json_record(json::Tag<RemoteModInfo>) {
  using namespace hfm::json;
  using R = RemoteModInfo;
  return record<R>("RemoteModInfo", field("modid", &R::modid), field("version", &R::version),
                   field_or_default("dependencies", &R::dependencies));
}

// Whole-text readers of the four answers (nothing but white space may follow the value).
inline Result<ModDbListResponse> moddb_list_response_from_json(std::string_view text) {
  return json::decode_json<ModDbListResponse>(text);
}
inline Result<ModDbDetailResponse> moddb_detail_response_from_json(std::string_view text) {
  return json::decode_json<ModDbDetailResponse>(text);
}
inline Result<ModDbTagsResponse> moddb_tags_response_from_json(std::string_view text) {
  return json::decode_json<ModDbTagsResponse>(text);
}
inline Result<ModDbGameVersionsResponse> moddb_game_versions_response_from_json(std::string_view text) {
  return json::decode_json<ModDbGameVersionsResponse>(text);
}

// A release the page sends back as a command argument (an already parsed value).
inline Result<ModDbRelease> moddb_release_from_value(const json::Value& value) {
  // Goes through the same table as a release inside a detail, so the page has to use the same
  // keys, such as `releaseid`.
  return json::decode_value<ModDbRelease>(value);
}

// Compact writers, appending to `out`.
inline void serialize_moddb_summary(std::string& out, const ModDbSummary& s) {
  json::Writer w(out, false);
  json::encode(w, s);
}
inline void serialize_moddb_detail(std::string& out, const ModDbDetail& d) {
  // The nested releases are written through their own table, so the output holds the whole detail,
  // not just its top level.
  json::Writer w(out, false);
  json::encode(w, d);
}
inline void serialize_moddb_filters(std::string& out, const ModDbFilters& f) {
  json::Writer w(out, false);
  json::encode(w, f);
}

}  // namespace hfm::moddb
