/*
 * Fills one registry by passing it through each command group's own registration function in a
 * fixed sequence. Start-up calls this after the managed states are registered but while the
 * configuration may still be building on its thread, so a registrar may not count on finished
 * configuration. Only rows are installed here; commands run later through the dispatcher that
 * reads the same registry.
 */
#include "app/all_commands.h"

#include "app/shell_commands.h"
#include "cloud/collab_commands/register.h"
#include "cloud/exchange/register.h"
#include "cloud/register.h"
#include "cloud/sync/register.h"
#include "commands/audiobook/register.h"
#include "commands/backup/register.h"
#include "commands/content/register.h"
#include "commands/dictation/register.h"
#include "commands/fonts/register.h"
#include "commands/images/register.h"
#include "commands/library/register.h"
#include "commands/maps/register.h"
#include "commands/merge/register.h"
#include "commands/samples/register.h"
#include "commands/storage/register.h"
#include "commands/tts/register.h"
#include "commands/video/register.h"
#include "dispatch/registry.h"

namespace orvik::app {

// A new command folder becomes reachable once its registrar is called here.
void register_all_commands(dispatch::Registry& registry) {
    register_shell_commands(registry);
    content::register_content_commands(registry);
    storage::register_storage_commands(registry);
    images::register_image_commands(registry);
    maps::register_map_commands(registry);
    fonts::register_font_commands(registry);
    library::register_library_commands(registry);
    audiobook::register_audiobook_commands(registry);
    video::register_video_commands(registry);
    merge::register_merge_commands(registry);
    samples::register_sample_commands(registry);
    // Text-to-speech and dictation live in separate folders but share the speech namespace.
    speech::register_tts_commands(registry);
    speech::register_dictation_commands(registry);
    cloud::register_cloud_account_commands(registry);
    collab::register_collab_sync_commands(registry);
    exchange::register_exchange_commands(registry);
    // Local backup rows go in between the cloud account rows and the cloud backup and restore
    // rows.
    backup::register_backup_commands(registry);
    cloud::register_cloud_backup_commands(registry);
    cloud::register_cloud_restore_commands(registry);
    collab::register_collab_lifecycle_commands(registry);
    collab::register_collab_member_commands(registry);
}

}  // namespace orvik::app
