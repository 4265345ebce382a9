pragma Singleton
import QtQuick 2.7

// Sizes, fonts, colours and timings shared by every view. Sizes in pixels, font sizes in
// points, timings in milliseconds.
QtObject {
    readonly property QtObject spacing: QtObject {
        readonly property int hspace: 19
        readonly property int hspaceSmall: 6
        readonly property int vspace: 14
        readonly property int buttons: 12
    }
    readonly property QtObject sizes: QtObject {
        readonly property int buttonHeight: 24
        readonly property int headingHeight: 34
        readonly property int spinboxWidth: 54
        readonly property int spinboxHeigth: 24
        readonly property int comboboxHeight: 24
        readonly property int labelHeight: 24
        readonly property int componentCornerRadius: 2
    }
    readonly property QtObject fonts: QtObject {
        readonly property string standard: "Open Sans"
        readonly property string timecode: "TimeCode-OpenSans"
    }
    readonly property QtObject fontSize: QtObject {
        readonly property int small: 8
        readonly property int body: 9
        readonly property int header: 12
    }
    readonly property QtObject opacity: QtObject {
        readonly property real clipNameDefault: 0.5
        readonly property real clipNameSelected: 0.75
        readonly property real markerText: 0.5
        readonly property real masterCardInfoTextDefault: 1.0
        readonly property real masterCardNameTextDefault: 1.0
        readonly property real masterDropInfoText: 0.75
        readonly property real mastersViewEmptyText: 0.75
        readonly property real mastersViewHeader: 1.0
        readonly property real timelineDropInfoText: 0.75
        readonly property real timelineEmptyText: 0.75
        readonly property real universeTimecodeDefault: 0.5
        readonly property real universeTimecodeHighlite: 0.75
    }
    readonly property QtObject pointSize: QtObject {
        id: pt
        readonly property real smallest: 7
        readonly property real smaller: 8
        readonly property real small: 9
        readonly property real standard: 10
        readonly property real big: 10.5
        readonly property real bigger: 12
        readonly property real biggest: 13
        readonly property real button: pt.big
        readonly property real clipName: pt.small
        readonly property real markerTimecode: pt.small
        readonly property real heading: pt.standard
        readonly property real spinboxValue: pt.standard
        readonly property real timecodeField: pt.standard
        readonly property real tooltip: pt.small
        readonly property real popupTitle: pt.big
        readonly property real popupMessage: pt.standard
        readonly property real comboBoxValue: pt.standard
        readonly property real label: pt.standard
        readonly property real switchText: pt.standard
    }
    readonly property QtObject palette: QtObject {
        id: p
        readonly property color darkBg: "#1E2426"
        readonly property color panelBgDark: "#293033"
        readonly property color panelBgDarkHovered: "#2C3539"
        readonly property color panelBgDarkPressed: "#282E31"
        readonly property color popoverBg: "#21282C"
        readonly property color popoverBorder: "#303A40"
        readonly property color areaOnBg: "#333C40"
        readonly property color accentColor: "#068DCA"
        readonly property color warningColor: "#FFBB37"
        readonly property color errorColor: "#FF6140"
        readonly property color transparent: "transparent"
        readonly property color accentText: accentColor
        readonly property color primaryText: "#FFFFFF"
        readonly property color secondaryText: "#9FA6A9"
        readonly property color tertiaryText: "#606E75"
        readonly property color warningText: warningColor
        readonly property color errorText: errorColor
        readonly property color accentBgDefaultState: "#068DCA"
        readonly property color accentBgHoverState: "#00B5F5"
        readonly property color accentBgPressedState: "#127CA2"
        readonly property color regularBgDefaultState: "#3d484d"
        readonly property color regularBgHoverState: "#53646C"
        readonly property color regularBgPressedState: "#364146"
        readonly property color iconBgDefaultState: "#515B5F"
        readonly property color iconBgHoverState: "#728289"
        readonly property color iconBgPressedState: "#364146"
        readonly property color iconCircleBgDefaultState: "transparent"
        readonly property color iconCircleBgHoverState: "#313A3E"
        readonly property color iconCircleBgPressedState: "#21282B"
        readonly property color iconCircleBorderDefaultState: "#313A3E"
        readonly property color iconCircleBorderHoverState: "#404A4F"
        readonly property color iconCircleBorderPressedState: "#374044"
        readonly property color dataEntryBgDefaultState: "#1E2426"
        readonly property color dataEntryBgHoverState: "#1E2426"
        readonly property color dataEntryBgFocusedState: "#1E2426"
        readonly property color dataEntryBgReadOnlyState: "#242B2E"
        readonly property color dataEntryBorderDefaultState: "#59676D"
        readonly property color dataEntryBorderHoverState: "#848E93"
        readonly property color dataEntryBorderFocusedState: "#B6BFC2"
        readonly property color dataEntryBorderReadOnlyState: "#464F53"
        readonly property color dataEntryTextDefault: primaryText
        readonly property color dataEntryTextSelection: "#282828"
        readonly property color dataEntryTextSelectionBg: "#CCCCCC"
        readonly property color dataEntryItemHoverState: "#0071a3"
        readonly property color componentBorder: "#1E2426"
        readonly property color separatorLine: "#3D484C"
        readonly property color dropAreaBg: "#39464C"
        readonly property color scrollBgActive: "#73848B"
        readonly property color accentGreenBg: "#5E8C65"
        readonly property color accentGreenHoverBg: "#69A172"
        readonly property color accentGreenHoverBorder: transparent
        readonly property color accentGreenPressedBg: "#6BB077"
        readonly property color accentGreenPressedBorder: "#BBFFC0"
        readonly property color accentGreenHighlight: "#A3FFAA"
    }
    readonly property QtObject color: QtObject {
        id: c
        readonly property color defaultBg: p.panelBgDark
        readonly property color defaultBgHovered: p.panelBgDarkHovered
        readonly property color applicationWindowBg: p.panelBgDark
        readonly property color areaOnBg: p.areaOnBg
        readonly property color sidePanelBg: p.panelBgDark
        readonly property color sidePanelBgHovered: p.panelBgDarkHovered
        readonly property color sidePanelBgPressed: p.panelBgDarkPressed
        readonly property color accentText: p.accentText
        readonly property color primaryText: p.primaryText
        readonly property color secondaryText: p.secondaryText
        readonly property color tertiaryText: p.tertiaryText
        readonly property color warningText: p.warningText
        readonly property color errorText: p.errorText
        readonly property color buttonText: p.primaryText
        // The ring around the control that has the keyboard focus.
        readonly property color focusRing: p.accentBgHoverState
        readonly property color buttonBgPrimaryPressed: p.accentBgPressedState
        readonly property color buttonBgPrimaryHovered: p.accentBgHoverState
        readonly property color buttonBgPrimaryDefault: p.accentBgDefaultState
        readonly property color buttonBgRegularPressed: p.regularBgPressedState
        readonly property color buttonBgRegularHovered: p.regularBgHoverState
        readonly property color buttonBgRegularDefault: p.regularBgDefaultState
        readonly property color buttonBgIconPressed: p.iconBgPressedState
        readonly property color buttonBgIconHovered: p.iconBgHoverState
        readonly property color buttonBgIconDefault: p.iconBgDefaultState
        readonly property color iconCircleBgDefaultState: p.iconCircleBgDefaultState
        readonly property color iconCircleBgHoverState: p.iconCircleBgHoverState
        readonly property color iconCircleBgPressedState: p.iconCircleBgPressedState
        readonly property color iconCircleBorderDefaultState: p.iconCircleBorderDefaultState
        readonly property color iconCircleBorderHoverState: p.iconCircleBorderHoverState
        readonly property color iconCircleBorderPressedState: p.iconCircleBorderPressedState
        readonly property color buttonBorder: p.componentBorder
        readonly property color dataEntryBgDefaultState: p.dataEntryBgDefaultState
        readonly property color dataEntryBgHoverState: p.dataEntryBgHoverState
        readonly property color dataEntryBgFocusedState: p.dataEntryBgFocusedState
        readonly property color dataEntryBgReadOnlyState: p.dataEntryBgReadOnlyState
        readonly property color dataEntryBorderDefaultState: p.dataEntryBorderDefaultState
        readonly property color dataEntryBorderHoverState: p.dataEntryBorderHoverState
        readonly property color dataEntryBorderFocusedState: p.dataEntryBorderFocusedState
        readonly property color dataEntryBorderReadOnlyState: p.dataEntryBorderReadOnlyState
        readonly property color dataEntryTextDefault: p.dataEntryTextDefault
        readonly property color dataEntryTextSelection: p.dataEntryTextSelection
        readonly property color dataEntryTextSelectionBg: p.dataEntryTextSelectionBg
        readonly property color dataEntryItemHoverState: p.dataEntryItemHoverState
        readonly property color cardButtonBg: "transparent"
        readonly property color cardButtonHoveredBg: "#2d3337"
        readonly property color cardButtonPressedBg: "#2f373b"
        readonly property color silenceClipBg: p.accentGreenBg
        readonly property color silenceClipBorderDefault: "transparent"
        readonly property color silenceClipHoveredBg: p.accentGreenHoverBg
        readonly property color silenceClipBorderHovered: p.accentGreenHoverBorder
        readonly property color silenceClipBgSelected: p.accentGreenPressedBg
        readonly property color silenceClipBorderSelected: p.accentGreenPressedBorder
        readonly property color clipBg: "#313A3E"
        readonly property color clipHoveredBg: "#333c40"
        readonly property color clipBorderDefault: "#39464C"
        readonly property color clipBorderHover: "#445259"
        readonly property color clipBorderSelected: p.accentBgDefaultState
        readonly property color clipHandleHoverBg: p.accentBgHoverState
        readonly property color clipHandlePressedBg: p.accentBgPressedState
        readonly property color contextMenuBg: p.popoverBg
        readonly property color contextMenuBorder: p.accentBgDefaultState
        readonly property color contextMenuItemBgDefault: p.popoverBg
        readonly property color contextMenuItemBgHover: p.accentBgDefaultState
        readonly property color contextMenuItemBgPressed: p.accentBgPressedState
        readonly property color counterCircleBg: p.accentBgDefaultState
        readonly property color separatorLine: p.separatorLine
        readonly property color dropAreaBg: p.dropAreaBg
        readonly property color progressBarBg: p.darkBg
        readonly property color progressBarFg: p.accentBgDefaultState
        readonly property color progressViewBg: p.panelBgDark
        readonly property color masterCardBgDefault: "#313A3E"
        readonly property color masterCardBgHovered: "#374146"
        readonly property color masterCardBgSelected: "#3C4549"
        readonly property color masterCardBorderSelected: "#889094"
        readonly property color outputViewBg: p.areaOnBg
        readonly property color outputViewSeparator: "#495154"
        readonly property color scrollBgActive: p.scrollBgActive
        readonly property color separatorDefault: p.darkBg
        readonly property color separatorInsertClip: p.accentBgDefaultState
        readonly property color separatorInsertSilenceBg: p.accentGreenBg
        readonly property color separatorInsertSilenceFg: p.accentGreenHighlight
        readonly property color separatorInsertSilenceHoverBg: p.accentGreenHoverBg
        readonly property color separatorInsertSilenceHoverFg: p.accentGreenHoverBorder
        readonly property color separatorInsertSilencePressedBg: p.accentGreenPressedBg
        readonly property color separatorInsertSilencePressedFg: p.accentGreenPressedBorder
        readonly property color clipPadding: "#66976E"
        readonly property color playheadLineColor: "#404649"
        readonly property color sliderBg: p.darkBg
        readonly property color sliderBgBorder: p.areaOnBg
        readonly property color sliderHandle: p.accentBgDefaultState
        readonly property color sliderHandleHover: p.accentBgHoverState
        readonly property color sliderHandleActive: p.accentBgPressedState
        readonly property color emptyDragAreaBorder: "#3c464b"
        readonly property color emptyDragAreaHoveredBorder: "#2b5670"
        readonly property color transparent: "transparent"
        readonly property color universeViewBg: "#242B2E"
        readonly property color clipToolTipBg: p.popoverBg
        readonly property color clipToolTipBorder: p.popoverBorder
        readonly property color tooltipBg: p.popoverBg
        readonly property color tooltipBorder: p.popoverBorder
        readonly property color tooltipText: p.primaryText
        readonly property color popupBg: p.popoverBg
        readonly property color popupBorder: p.popoverBorder
        readonly property color popupTextMessage: p.primaryText
        readonly property color popupTextTitle: p.primaryText
        readonly property color readOnlySelection: p.dataEntryTextSelectionBg
        readonly property color separatorA2: p.areaOnBg
        readonly property color comboboxBorderDefault: p.dataEntryBorderDefaultState
        readonly property color comboboxBorderHover: p.dataEntryBorderHoverState
        readonly property color comboboxBorderReadOnly: p.dataEntryBorderReadOnlyState
        readonly property color comboboxBgDefault: p.dataEntryBgDefaultState
        readonly property color comboboxBgReadOnly: p.dataEntryBgReadOnlyState
        readonly property color comboboxBgHover: p.dataEntryBgHoverState
        readonly property color comboboxItemBgHover: p.accentBgHoverState
        readonly property color comboboxItemBgPressed: p.accentBgPressedState
        readonly property color comboboxItemTextDefault: p.primaryText
        readonly property color comboboxItemTextHover: p.primaryText
        readonly property color comboboxPopupBg: p.popoverBg
        readonly property color comboboxPopupBorder: p.popoverBorder
        readonly property color comboboxBgPressed: p.regularBgPressedState
        readonly property color comboboxTextDefault: p.primaryText
        readonly property color comboboxTextHover: p.primaryText
        readonly property color comboboxSeparator: p.areaOnBg
        readonly property color labelTextDefault: p.primaryText
        readonly property color labelTextHover: p.primaryText
        readonly property color inputTextFocus: p.primaryText
        readonly property color switchBorder: "#333c40"
        readonly property color switchBg: "#161819"
        readonly property color switchOnBorder: "#0A92CF"
        readonly property color switchOffBorder: "#a0a6a9"
        readonly property color switchOnCircle: "#0071a3"
        readonly property color switchOffCircle: "#667a83"
        readonly property color switchOnHover: "#0A92CF"
        readonly property color switchOffHover: "#a0a6a9"
    }
    readonly property QtObject timing: QtObject {
        id: tm
        readonly property int veryfast: 100
        readonly property int fast: 150
        readonly property int standard: 300
        readonly property int slow: 500
    }
    readonly property QtObject animationTiming: QtObject {
        readonly property int colorChange: tm.veryfast
        readonly property int fadeIn: tm.standard
        readonly property int fadeOut: tm.standard
        readonly property int slideIn: tm.standard
        readonly property int slideOut: tm.standard
    }
}
