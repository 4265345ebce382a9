<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ClipContextMenu</name>
    <message>
        <source>clip_context:trim</source>
        <translation>Trim</translation>
    </message>
    <message>
        <source>clip_context:split</source>
        <translation>Split</translation>
    </message>
    <message>
        <source>clip_context:reset_to_original</source>
        <translation>Reset to original</translation>
    </message>
    <message>
        <source>clip_context:remove_from_timeline</source>
        <translation>Remove from timeline</translation>
    </message>
</context>
<context>
    <name>SilenceContextMenu</name>
    <message>
        <source>context:edit_length</source>
        <translation>Edit length</translation>
    </message>
    <message>
        <source>context:remove_from_timeline</source>
        <translation>Remove from timeline</translation>
    </message>
</context>
<context>
    <name>MasterContextMenu</name>
    <message>
        <source>context:remove_master</source>
        <translation>Remove master file</translation>
    </message>
</context>
<context>
    <name>CompositionMainView</name>
    <message>
        <source>warning:max_clips_reached</source>
        <translation>Maximum number of clips</translation>
    </message>
    <message>
        <source>message:max_clips_reached</source>
        <translation>You have reached the maximum number of clips on the timeline.</translation>
    </message>
    <message>
        <source>warning:max_masters_reached</source>
        <translation>Maximum number of masters</translation>
    </message>
    <message>
        <source>message:max_masters_reached</source>
        <translation>You have reached the maximum number of masters in the master files list.</translation>
    </message>
    <message>
        <source>warning:clear_timeline</source>
        <translation>Clear timeline</translation>
    </message>
    <message>
        <source>message:confirm_clear_timeline</source>
        <translation>Are you sure you want to remove all clips from the timeline?</translation>
    </message>
    <message>
        <source>button:clear_timeline</source>
        <translation>Clear timeline</translation>
    </message>
    <message>
        <source>warning:new_composition_loading_rpl</source>
        <translation>Operation not allowed</translation>
    </message>
    <message>
        <source>message:command_closes_composition_loading_rpl</source>
        <translation>An .rpl import is in progress. The attempted operation cannot be performed during import.</translation>
    </message>
    <message>
        <source>button:OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>warning:new_composition</source>
        <translation>New composition</translation>
    </message>
    <message>
        <source>message:command_closes_composition</source>
        <translation>This command closes the composition. All information on the timeline will be lost. Are you sure you want to proceed?</translation>
    </message>
    <message>
        <source>button:proceed</source>
        <translation>Proceed</translation>
    </message>
    <message>
        <source>warning:removing_master_with_clips</source>
        <translation>Removing master with clips on the timeline</translation>
    </message>
    <message>
        <source>message:removing_master_with_clip %1</source>
        <translation>Master %1 still has a clip on the timeline. Removing the master will also remove the clip.</translation>
    </message>
    <message>
        <source>message:removing_master_with_clips %1 %2</source>
        <translation>Master %1 still has %2 clips on the timeline. Removing this master will also remove these clips.</translation>
    </message>
    <message>
        <source>button:remove_master</source>
        <translation>Remove master</translation>
    </message>
    <message>
        <source>warning:master_assumed_framerate</source>
        <translation>.rpl frame rate</translation>
    </message>
    <message>
        <source>message:master_assumed_framerate %1 %2</source>
        <translation>A frame rate of %2 will be assumed for %1.</translation>
    </message>
    <message>
        <source>button:accept</source>
        <translation>Accept</translation>
    </message>
    <message>
        <source>button:cancel_import</source>
        <translation>Cancel the import</translation>
    </message>
    <message>
        <source>button:cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>CompositionOutputView</name>
    <message>
        <source>label:output</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>label:targetFPS</source>
        <translation>(in target FPS)</translation>
    </message>
    <message>
        <source>label:fileformat</source>
        <translation>File format</translation>
    </message>
    <message>
        <source>label:framerate</source>
        <translation>Frame rate</translation>
    </message>
    <message>
        <source>label:primarymaster</source>
        <translation>Primary master</translation>
    </message>
    <message>
        <source>label:dialoglanguage</source>
        <translation>Primary language</translation>
    </message>
    <message>
        <source>button:convert</source>
        <translation>Convert</translation>
    </message>
</context>
<context>
    <name>CompositionView</name>
    <message>
        <source>title:composition_view</source>
        <translation>Composition</translation>
    </message>
    <message>
        <source>warning:load_new_composition_removes_old</source>
        <translation>Load new composition</translation>
    </message>
    <message>
        <source>message:load_new_composition_cancels_load</source>
        <translation>The master being imported will be canceled, the composition will be replaced, and changes will be discarded. If you want to continue with this operation, click OK. Otherwise, click cancel.</translation>
    </message>
    <message>
        <source>message:load_new_composition_removes_old</source>
        <translation>The composition will be replaced and changes will be discarded. Are you sure you want to OK this?</translation>
    </message>
    <message>
        <source>button:ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>button:cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>info:imf_conversion_start_time</source>
        <translation>IMF IAB composition</translation>
    </message>
    <message>
        <source>message:imf_conversion_start_time</source>
        <translation>When joining to IMF IAB, the output file starts at 0 regardless of the specified start time because the IMF IAB format does not support a start time.</translation>
    </message>
    <message>
        <source>button:convert</source>
        <translation>Convert</translation>
    </message>
    <message>
        <source>label:opening_file %1</source>
        <translation>Opening '%1'</translation>
    </message>
</context>
<context>
    <name>LoadCompositeXmlFileDialog</name>
    <message>
        <source>title:choose_file</source>
        <translation>Choose a file</translation>
    </message>
    <message>
        <source>filter:tavrel_composite_xml_files</source>
        <translation>.xml files</translation>
    </message>
</context>
<context>
    <name>Master</name>
    <message>
        <source>label:ffoa</source>
        <translation>FFOA</translation>
    </message>
</context>
<context>
    <name>MastersView</name>
    <message>
        <source>header:master_files</source>
        <translation>MASTER FILES</translation>
    </message>
</context>
<context>
    <name>MastersViewEmpty</name>
    <message>
        <source>label:masterslist_empty</source>
        <translation>Drag your files here or import media from the File menu</translation>
    </message>
</context>
<context>
    <name>TimelineEmpty</name>
    <message>
        <source>header:composition_empty</source>
        <translation>Drop master files here or </translation>
    </message>
    <message>
        <source>header:composition_empty_browse</source>
        <translation>browse</translation>
    </message>
</context>
<context>
    <name>TimelineView</name>
    <message>
        <source>title:trim</source>
        <translation>Trim</translation>
    </message>
    <message>
        <source>label:from</source>
        <translation>From</translation>
    </message>
    <message>
        <source>label:to</source>
        <translation>To</translation>
    </message>
    <message>
        <source>button:trim</source>
        <translation>Trim</translation>
    </message>
    <message>
        <source>title:trim_start</source>
        <translation>Trim</translation>
    </message>
    <message>
        <source>label:start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>title:trim_end</source>
        <translation>Trim</translation>
    </message>
    <message>
        <source>label:end</source>
        <translation>End</translation>
    </message>
    <message>
        <source>title:insert_silence</source>
        <translation>Insert silence</translation>
    </message>
    <message>
        <source>label:length</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>button:insert</source>
        <translation>Insert</translation>
    </message>
    <message>
        <source>title:split</source>
        <translation>Split</translation>
    </message>
    <message>
        <source>label:location</source>
        <translation>Location</translation>
    </message>
    <message>
        <source>button:split</source>
        <translation>Split</translation>
    </message>
    <message>
        <source>title:change_length</source>
        <translation>Change length</translation>
    </message>
    <message>
        <source>button:change</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>warning:invalid_clip_length</source>
        <translation>Clip duration</translation>
    </message>
    <message>
        <source>message:clip_length_under_1_frame</source>
        <translation>The clip must have a duration of at least one frame. Enter a different value.</translation>
    </message>
    <message>
        <source>message:clip_trimmed_start_before_master</source>
        <translation>The clip cannot be trimmed to a value smaller than the master start time. Enter a different value.</translation>
    </message>
    <message>
        <source>message:clip_trimmed_end_more_than_length</source>
        <translation>The clip cannot be trimmed to a value greater than its duration. Enter a different value.</translation>
    </message>
    <message>
        <source>warning:adding_silence</source>
        <translation>Adding silence</translation>
    </message>
    <message>
        <source>message:silence_length_under_1_frame</source>
        <translation>The duration of the silence must be at least one frame. Enter a different value.</translation>
    </message>
</context>
<context>
    <name>UniverseView</name>
    <message>
        <source>label:composition</source>
        <translation>Composition</translation>
    </message>
    <message>
        <source>label:sourceFPS</source>
        <translation>(in source FPS)</translation>
    </message>
    <message>
        <source>label:outputStart</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>switch:ffoa</source>
        <translation>Add FFOA</translation>
    </message>
    <message>
        <source>label:outputDuration</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>label:outputEnd</source>
        <translation>End</translation>
    </message>
</context>
</TS>
