#pragma once
// The service side of one synchronisation of a shared book: the book key,
// the state's ids and the token together, and the calls the pull, the merge
// and the push make. Every call throws BodyError with the ErrorBody the
// front end receives. Made and used on the synchronisation's task only;
// upload_blobs sends the blobs of one group at the same time.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/secret.h"
#include "cloud/collab/book_key.h"
#include "cloud/collab/frame.h"
#include "cloud/collab/versions.h"

namespace orvik::collab {

//! Shared path -> blob id, in byte order of the path.
using FileMap = VersionFileList;

//! The entry of `path` in `files`; none when the map doesn't hold it.
std::optional<std::string> entry_of(const FileMap& files, const std::string& path);

//! A file a version names, as read for its path: the content when it can
//! be right; else none, with the reason, and whether it may be a passing
//! fault (UnsureAnswer) rather than content that can't be right.
struct FileRead {
    std::optional<std::string> content;
    std::string_view reason;
    bool may_pass = false;
};

//! What the pull's judgement reads of the shared versions and their files
//! (pull_versions): the service's side in the product (SharedVersionReader),
//! a table of answers in tests. Each call answers as its namesake below.
class VersionSource {
public:
    virtual ~VersionSource() = default;
    //! The files of one version; throws UnreadableShared (UnsureAnswer
    //! when that may pass).
    virtual VersionFiles version_files(const std::string& version_id) = 0;
    //! The content of one blob; throws UnreadableShared or UnsureAnswer.
    virtual std::string blob(const std::string& blob_id) = 0;
    //! The file for its path.
    virtual FileRead read_file(const std::string& path, const std::string& blob_id) = 0;
    //! Runs `pass` until no answer of it was unsure or no pause is left.
    virtual void in_rounds(const std::function<void()>& pass) = 0;
};

//! The reading side, all that a pull needs (also a join's): `state` must
//! outlive the object; its ids are read at each call. A blob or manifest
//! whose answer may be a passing fault is asked for again under one plan
//! for the object's life (AskAgain); inside in_rounds, all such answers of
//! a round are asked for again together after one pause.
class SharedVersionReader : public VersionSource {
public:
    SharedVersionReader(const CollabContext& context, const CollabState& state, SecretKey book_key);

    //! The versions after the state's `lastSnapshot` (all of them without).
    std::vector<SharedVersionEntry> list_versions();
    //! The files of one version as its opened manifest lists them, and those
    //! passed over. UnreadableShared when the manifest can't be read
    //! (UnsureAnswer when that may pass). Kept for the object's life.
    VersionFiles version_files(const std::string& version_id) override;
    //! The opened and verified content of one blob. What this sync fetched
    //! is kept (up to kKeptBlobBytes in all), so that a file checked in the
    //! pull is not downloaded again by the merge.
    std::string blob(const std::string& blob_id) override;
    //! The file for its path. A failed request throws.
    FileRead read_file(const std::string& path, const std::string& blob_id) override;
    //! Runs `pass` until no answer of it was unsure, or the plan has no
    //! pause left: in a round, an answer that may pass is not asked for
    //! again at once but noted, and after the round's one pause every noted
    //! blob and manifest is asked for again (the pass runs anew; what was
    //! read is kept). So pausing costs the same however many answers are
    //! unsure, and no one member's content can spend the pauses that
    //! another's needs. What is still unsure after the last round is not
    //! asked for again by this object.
    void in_rounds(const std::function<void()>& pass) override;
    //! The content address of bytes under the book key.
    std::string blob_id_of(const std::string& content) const;
    std::span<const std::uint8_t> book_key() const { return book_key_.span(); }

    static constexpr std::size_t kKeptBlobBytes = 64u << 20;
    //! A round with more unsure answers than this asks none of them again:
    //! so many at once are no passing fault of one file, and each waits for
    //! the next sync, asked for once a sync (not once per pause).
    static constexpr std::size_t kMostAskedAgain = 64;

protected:
    const CollabContext& context_;
    const CollabState& state_;
    SecretKey book_key_;

private:
    // `fetch` under the plan in use, or once in a round; an unsure answer
    // is noted (by `id`), one given up on is thrown again unasked.
    template <class Fetch>
    auto asked(const std::string& id, Fetch&& fetch) -> decltype(fetch(std::declval<AskAgain*>()));

    AskAgain again_;
    std::map<std::string, std::string> kept_;  // blob id -> content
    std::size_t kept_bytes_ = 0;
    std::map<std::string, VersionFiles> manifests_;         // version id -> files read
    std::map<std::string, records::ErrorBody> unreadable_;  // version id -> why it can't be right
    bool in_round_ = false;
    std::map<std::string, records::ErrorBody> unsure_now_;  // blob or version id -> the last unsure answer
    std::map<std::string, records::ErrorBody> given_up_;
};

//! The service side of one synchronisation: the reading side, and the
//! writes of a push.
class SharedBookRemote : public SharedVersionReader {
public:
    SharedBookRemote(app::App& app, const CollabContext& context, const CollabState& state, SecretKey book_key);

    //! Of the ids (at most 500), those the service does not hold yet.
    std::vector<std::string> missing_blobs(const std::vector<std::string>& ids);
    //! Seals and uploads each (blob id, content) at the same time; the first
    //! failure is thrown once all have ended.
    void upload_blobs(const std::vector<std::pair<std::string, const std::string*>>& blobs);
    //! Seals the manifest and records the version on top of `parent_id`;
    //! the record's blob ids leave out those in `not_held`. `replaced` and
    //! `unread` go into the manifest (version_manifest_text).
    void record_version(const std::string& version_id, const std::optional<std::string>& parent_id,
                        const FileMap& files, std::uint64_t total_size, const std::set<std::string>& not_held = {},
                        const ReplacedFiles& replaced = {}, const ReplacedFiles& unread = {});

private:
    app::App& app_;
};

}  // namespace orvik::collab
