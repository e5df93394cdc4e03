#pragma once
// The service side of one synchronisation of a shared book: the book key,
// the state's ids and the token together, and the calls the pull, the merge
// and the push make. Every call throws BodyError with the ErrorBody the
// front end receives. Made and used on the synchronisation's task only;
// upload_blobs sends the blobs of one group at the same time.
#include <cstdint>
#include <map>
#include <optional>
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

//! The reading side, all that a pull needs (also a join's): `state` must
//! outlive the object; its ids are read at each call. A blob or manifest
//! whose answer may be a passing fault is asked for again under one plan
//! for the object's life (AskAgain).
class SharedVersionReader {
public:
    SharedVersionReader(const CollabContext& context, const CollabState& state, SecretKey book_key);

    //! The versions after the state's `lastSnapshot` (all of them without).
    std::vector<SharedVersionEntry> list_versions();
    //! The files of one version as its opened manifest lists them, and those
    //! passed over. UnreadableShared when the manifest can't be read.
    VersionFiles version_files(const std::string& version_id);
    //! The opened and verified content of one blob. What this sync fetched
    //! is kept (up to kKeptBlobBytes in all), so that a file checked in the
    //! pull is not downloaded again by the merge.
    std::string blob(const std::string& blob_id);
    //! The content of a file a version names, when it can be right for the
    //! path; else none, and `reason` says why. A failed request throws.
    std::optional<std::string> readable_file(const std::string& path, const std::string& blob_id,
                                             std::string_view& reason);
    //! The content address of bytes under the book key.
    std::string blob_id_of(const std::string& content) const;
    std::span<const std::uint8_t> book_key() const { return book_key_.span(); }

    static constexpr std::size_t kKeptBlobBytes = 64u << 20;

protected:
    const CollabContext& context_;
    const CollabState& state_;
    SecretKey book_key_;

private:
    AskAgain again_;
    std::map<std::string, std::string> kept_;  // blob id -> content
    std::size_t kept_bytes_ = 0;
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
    //! Seals the manifest and records the version on top of `parent_id`.
    void record_version(const std::string& version_id, const std::optional<std::string>& parent_id,
                        const FileMap& files, std::uint64_t total_size);

private:
    app::App& app_;
};

}  // namespace orvik::collab
