/*
 * Describes the speech status answers as JSON tables that nest: a status lists engines, and an
 * engine lists its voices. Each level has its own table, so a key changed for a voice changes
 * inside every engine that lists it.
 */
#include "records/speech_status.h"

#include "records/record_impl.h"

namespace orvik::rec {
using namespace orvik::records;

template <>
struct RecordDef<DictationStatus> {
    static const auto& fields() {
        // A tuple even for one field, so that this table has the same form as the larger ones.
        static const auto table = std::make_tuple(required("available", &DictationStatus::available));
        return table;
    }
};

template <>
struct RecordDef<TtsVoice> {
    static const auto& fields() {
        static const auto table = std::make_tuple(required("id", &TtsVoice::id), required("label", &TtsVoice::label));
        return table;
    }
};

template <>
struct RecordDef<TtsEngine> {
    static const auto& fields() {
        static const auto table =
            std::make_tuple(required("id", &TtsEngine::id), required("label", &TtsEngine::label),
                            required("sampleRate", &TtsEngine::sample_rate), required("voices", &TtsEngine::voices));
        return table;
    }
};

template <>
struct RecordDef<TtsStatus> {
    static const auto& fields() {
        // `available` is not derived from the engine list; the code filling the record must set
        // both.
        static const auto table =
            std::make_tuple(required("available", &TtsStatus::available), required("engines", &TtsStatus::engines));
        return table;
    }
};

}  // namespace orvik::rec

ORVIK_RECORD_DEFINE(orvik::records::DictationStatus)
ORVIK_RECORD_DEFINE(orvik::records::TtsVoice)
ORVIK_RECORD_DEFINE(orvik::records::TtsEngine)
ORVIK_RECORD_DEFINE(orvik::records::TtsStatus)
