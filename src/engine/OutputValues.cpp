// Values of the input that a field of the output cannot hold: refused naming the value and the
// input, never written as another number.

#include "engine/ConversionEngine.h"
#include "rules/FieldLimits.h"
#include "rules/FolderRules.h"

namespace Orvane {
namespace Vantor {

bool ConversionEngine::outputHoldsProgramValues()
{
    if (outputFormat != OutputFormat::ImfIab || !inputContentInfo)
        return true;
    const tavrel_storage::ChunkOverflow overflow = tavrel_storage::program_value_beyond_chunk(*inputContentInfo);
    if (overflow.field.empty())
        return true;
    error(BackEndError::ConversionFailed, "The " + overflow.field + " of " +
                                              tavrel_storage::quoted_path(inputFileName) + " is " + overflow.value +
                                              "; an IMF output holds at most " + overflow.most + ".");
    return false;
}

bool ConversionEngine::outputHoldsHeights(const std::vector<tavrel_storage_metadata>& records)
{
    // Print-master event lines and IAB positions start at the floor; master files go below it.
    if ((outputFormat != OutputFormat::Rpl && outputFormat != OutputFormat::ImfIab) || !inputDesc)
        return true;
    for (const tavrel_storage_metadata& r : records) {
        if (r.elementIndex >= inputDesc->channel_count || !tavrel_storage::below_floor(r.z))
            continue;
        const tavrel_storage_channel_desc& channel = inputDesc->channels[r.elementIndex];
        if (channel.channel_type != TAVREL_STORAGE_CHAN_TYPE_OBJECT)
            continue;
        // Named as the input's own file names it: the channel ids of the table are our own.
        uint32_t fileId = 0;
        const std::string object =
            tavrel_storage_get_channel_file_id(inputMaster, r.elementIndex, &fileId) == TAVREL_STORAGE_RES_SUCCESS
                ? "object ID " + std::to_string(fileId)
                : "object number " + std::to_string(channel.number + 1);
        error(BackEndError::ConversionFailed,
              "The height (z) of " + object + " in " + tavrel_storage::quoted_path(inputFileName) + " is " +
                  tavrel_storage::height_text(r.z) +
                  " at sample " + std::to_string(r.samplePosition) + "; an " +
                  (outputFormat == OutputFormat::Rpl ? "RPL" : "IMF") + " output holds none below the floor (0).");
        return false;
    }
    return true;
}

void ConversionEngine::reportUncarriedProgramValues()
{
    // A print master keeps neither: its reader gives 0 for both.
    if (outputFormat != OutputFormat::Rpl || !inputContentInfo || !client)
        return;
    const tavrel_storage_content_info& info = *inputContentInfo;
    if (info.dialog_normalization != 0)
        client->onWarning("The dialog normalization (" + std::to_string(info.dialog_normalization) +
                          ") is dropped: an RPL output carries none.");
    if (info.room_width != 0 || info.room_length != 0 || info.room_height != 0)
        client->onWarning("The room size (width " + std::to_string(info.room_width) + " cm, length " +
                          std::to_string(info.room_length) + " cm, height " + std::to_string(info.room_height) +
                          " cm) is dropped: an RPL output carries none.");
}

void ConversionEngine::reportDroppedRamps(const std::vector<tavrel_storage_metadata>& records)
{
    if (rampDropReported || !client)
        return;
    // A master file keeps them, but not one made from a composition: its clips' ramps are set to 0.
    const char* why = nullptr;
    if (outputFormat == OutputFormat::Rpl)
        why = "dropped: RPL event files carry no ramp length.";
    else if (outputFormat == OutputFormat::ImfIab)
        why = "dropped: an IMF output carries no ramp length.";
    else if (inputDesc && inputDesc->master_type == TAVREL_STORAGE_MASTER_TYPE_COMPOSITION)
        why = "written as 0: a master made from a composition carries no ramp length.";
    if (!why)
        return;
    for (const tavrel_storage_metadata& r : records) {
        if (r.carriedValue != 0) {
            rampDropReported = true;
            client->onWarning(std::string("Ramp lengths other than 0 are ") + why);
            return;
        }
    }
}

}  // namespace Vantor
}  // namespace Orvane
