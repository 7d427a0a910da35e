// Control ids of the utility's dialogs. Several dialogs use the same number
// for different controls; the names say which.
#pragma once

// Main dialog (102).
constexpr int kIdcVendorLabel = 1000;
constexpr int kIdcNameLabel = 1001;
constexpr int kIdcProtocolsLabel = 1002;
constexpr int kIdcConfigAppLabel = 1003;
constexpr int kIdcFunctionLibraryLabel = 1004;
constexpr int kIdcJ2534VersionLabel = 1005;
constexpr int kIdcLanguageLabel = 1006;
constexpr int kIdcRp1210VersionLabel = 1007;
constexpr int kIdcVendor = 1009;
constexpr int kIdcName = 1010;
constexpr int kIdcProtocols = 1011;
constexpr int kIdcConfigApp = 1012;
constexpr int kIdcFunctionLibrary = 1013;
constexpr int kIdcJ2534Version = 1014;
constexpr int kIdcRp1210Version = 1015;
constexpr int kIdcProductVersionLabel = 1018;
constexpr int kIdcHiddenOk = 1020;
constexpr int kIdcGetFirmware = 1021;
constexpr int kIdcProductVersion = 1022;
constexpr int kIdcHiddenCancel = 1023;
constexpr int kIdcMainOk = 1024;
constexpr int kIdcComPorts = 1046;
constexpr int kIdcComPort = 1050;

// Main dialog (102) and configuration dialog (141).
constexpr int kIdcLoggingOn = 1025;
constexpr int kIdcLogConfigure = 1026;
constexpr int kIdcBluetooth = 1027;
constexpr int kIdcConfiguration = 1028;  // main dialog: opens the configuration dialog
constexpr int kIdcSetting = 1028;        // configuration dialog: opens the QFM dialog
constexpr int kIdcLoggingGroup = 1040;

// Logging dialog (134).
constexpr int kIdcLogError = 1041;
constexpr int kIdcLogTrace = 1042;
constexpr int kIdcLogData = 1043;
constexpr int kIdcLogAppend = 1044;
constexpr int kIdcLogOverwrite = 1045;
constexpr int kIdcLogFirmwareError = 1046;
constexpr int kIdcLogTypeGroup = 1047;
constexpr int kIdcLogMethodGroup = 1048;

// Bluetooth dialog (139), selector (135), vendor-command dialogs (140, 142).
constexpr int kIdcDeviceList = 1049;
constexpr int kIdcSelectLabel = 1051;
constexpr int kIdcSelectDevice = 1052;
constexpr int kIdcLocate = 1053;
constexpr int kIdcConfiguredDevice = 1054;
constexpr int kIdcConfigureDiscovery = 1055;
constexpr int kIdcEnable = 1055;
constexpr int kIdcDisable = 1056;

// About box (100).
constexpr int kIdcAboutText = 1057;

// Beacon dialog (143).
constexpr int kIdcBeaconLabel = 1051;
constexpr int kIdcBeaconPrompt = 1052;
constexpr int kIdcBeaconAddress = 1059;

// Autodetect windows (130, 131).
constexpr int kIdcConnectPort = 1021;
constexpr int kIdcAutoConfigPort = 1024;
