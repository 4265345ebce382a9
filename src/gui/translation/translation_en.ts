<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AboutBox</name>
    <message>
        <source>title:about_box</source>
        <translation>About Vantor</translation>
    </message>
    <message>
        <source>title:vantor</source>
        <translation>Vantor</translation>
    </message>
    <message>
        <source>label:version</source>
        <translation>Vantor</translation>
    </message>
    <message>
        <source>label:trademark</source>
        <translation>Vantor and the Orvane symbol are trademarks of Orvane.</translation>
    </message>
    <message>
        <source>label:copyright</source>
        <translation>Copyright 2026 Orvane. All rights reserved.</translation>
    </message>
    <message>
        <source>button:ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ApplicationMenuBar</name>
    <message>
        <source>menu:file</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>menu:new_conversion</source>
        <translation>New Conversion</translation>
    </message>
    <message>
        <source>menu:new_composition</source>
        <translation>New Composition</translation>
    </message>
    <message>
        <source>menu:new</source>
        <translation>New</translation>
    </message>
    <message>
        <source>menu:open</source>
        <translation>Open .xml (joinery)...</translation>
    </message>
    <message>
        <source>menu:import_media</source>
        <translation>Import Master File...</translation>
    </message>
    <message>
        <source>menu:convert</source>
        <translation>Convert...</translation>
    </message>
    <message>
        <source>menu:close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>menu:quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>menu:edit</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>menu:copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>menu:paste</source>
        <translation>Paste</translation>
    </message>
    <message>
        <source>menu:remove</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>menu:remove_from_timeline</source>
        <translation>Remove from Timeline</translation>
    </message>
    <message>
        <source>menu:remove_media</source>
        <translation>Remove Master File</translation>
    </message>
    <message>
        <source>menu:timeline</source>
        <translation>&amp;Timeline</translation>
    </message>
    <message>
        <source>menu:trim</source>
        <translation>Trim</translation>
    </message>
    <message>
        <source>menu:split</source>
        <translation>Split</translation>
    </message>
    <message>
        <source>menu:add_silence</source>
        <translation>Add Silence</translation>
    </message>
    <message>
        <source>menu:before_selected</source>
        <translation>Before Selected Clip</translation>
    </message>
    <message>
        <source>menu:after_selected</source>
        <translation>After Selected Clip</translation>
    </message>
    <message>
        <source>menu:add_to_timeline</source>
        <translation>Add Master File to Timeline</translation>
    </message>
    <message>
        <source>menu:clear_timeline</source>
        <translation>Clear Timeline</translation>
    </message>
    <message>
        <source>menu:view</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>menu:show_details</source>
        <translation>Show Advanced Metadata</translation>
    </message>
    <message>
        <source>menu:hide_details</source>
        <translation>Hide Advanced Metadata</translation>
    </message>
    <message>
        <source>menu:zoom_in</source>
        <translation>Zoom In</translation>
    </message>
    <message>
        <source>menu:zoom_out</source>
        <translation>Zoom Out</translation>
    </message>
    <message>
        <source>menu:zoom_to_fit</source>
        <translation>Zoom to Fit</translation>
    </message>
    <message>
        <source>menu:help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>menu:about</source>
        <translation>About</translation>
    </message>
</context>
<context>
    <name>ChooserView</name>
    <message>
        <source>action:conversion</source>
        <translation>New Conversion</translation>
    </message>
    <message>
        <source>action:composition</source>
        <translation>New Composition</translation>
    </message>
    <message>
        <source>info:conversion</source>
        <translation>Convert the format, frame rate, or FFOA of a master file</translation>
    </message>
    <message>
        <source>info:composition</source>
        <translation>Edit, join, or convert one or more master files</translation>
    </message>
</context>
<context>
    <name>ImportMediaFileDialog</name>
    <message>
        <source>title:choose_file</source>
        <translation>Choose a file</translation>
    </message>
    <message>
        <source>filter:all_masters</source>
        <translation>All masters</translation>
    </message>
    <message>
        <source>filter:otmf_masters</source>
        <translation>OTMF masters</translation>
    </message>
    <message>
        <source>filter:rpl_masters</source>
        <translation>RPL print masters</translation>
    </message>
    <message>
        <source>filter:iab_track_files</source>
        <translation>DCP or IMF IAB track files</translation>
    </message>
</context>
<context>
    <name>PlaceholderView</name>
    <message>
        <source>label:screen_unavailable</source>
        <translation>This screen is not part of this build.</translation>
    </message>
    <message>
        <source>button:back</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>StandardNotificationDialog</name>
    <message>
        <source>button:ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>Utility</name>
    <message>
        <source>button:ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ZidComboBox</name>
    <message>
        <source>label:no_matches_found</source>
        <translation>No matches found</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>title:vantor</source>
        <translation>Vantor</translation>
    </message>
    <message>
        <source>warning:close_composition</source>
        <translation>Close composition</translation>
    </message>
    <message>
        <source>warning:close_composition_loading_rpl</source>
        <translation>Operation not allowed</translation>
    </message>
    <message>
        <source>warning:quit_application</source>
        <translation>Quit application</translation>
    </message>
    <message>
        <source>warning:quit_application_loading_rpl</source>
        <translation>Operation not allowed</translation>
    </message>
    <message>
        <source>message:command_closes_composition</source>
        <translation>This command closes the composition. All information on the timeline will be lost. Are you sure you want to proceed?</translation>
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
        <source>button:proceed</source>
        <translation>Proceed</translation>
    </message>
    <message>
        <source>button:cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
