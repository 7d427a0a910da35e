// The Bluetooth device selector: which ports it offers, what it preselects
// and what OK stores.
#include <gtest/gtest.h>

#include "config/dialogs/DialogIds.h"
#include "config/dialogs/SelectDeviceDlg.h"
#include "dialogs/FakeConfigServices.h"
#include "dialogs/FakeDialogView.h"

using namespace kvxtest;

// Each test fills a CFakeConfigServices with ports, and where needed a stored value, puts a
// SelectDeviceDlg over it and plays the user through a CFakeDialogView. The services are set up
// before the view is built, because the list and its selection are checked straight afterwards.
// Entry 0 of the list is "None", so the first offered adapter has index 1. Results are read from
// the write logs of the services and from ChosenText(). The last test needs no dialog and checks
// how BtCommPortName splits a stored value.
TEST(SelectDeviceDlg, OffersOnlyPairedAdaptersOfTheFamilyInListOrder)
{
    CFakeConfigServices services;
    // The four named ports carry a fitting name but differ from a paired adapter in one property
    // apiece: bus kind, identity, vendor or product. A missing filter therefore shows up as one
    // extra entry in the list.
    SComPort usb = PairedAdapter("KVX ZV USB", "COM3");
    usb.ulBusKind = 1;
    SComPort noIdentity = PairedAdapter("KVX ZV 0001", "COM4");
    noIdentity.ulIdentity = 0;
    SComPort otherVendor = PairedAdapter("KVX ZV 0002", "COM5");
    otherVendor.sVendor = "BTHENUM\\{00001101}_VID&0001005D";
    SComPort otherProduct = PairedAdapter("KVX ZV 0003", "COM6");
    otherProduct.sProduct = "_PID&0000";
    // The names probe the prefix match: "kvx zv 0004" fails on case, "KVX Z" is one letter short,
    // and "KVX ZVX" passes although no space follows the prefix. COM20 comes before COM21 here and
    // in the expected list.
    services.ports = {usb,
                      PairedAdapter("KVX ZV 0100", "COM20"),
                      noIdentity,
                      otherVendor,
                      otherProduct,
                      PairedAdapter("kvx zv 0004", "COM7"),
                      PairedAdapter("KVX Z", "COM8"),
                      PairedAdapter("Headset", "COM10"),
                      PairedAdapter("KVX ZVX", "COM21")};
    SFakeDialogHost host;
    SelectDeviceDlg dialog(services);
    CFakeDialogView view(host, dialog);
    EXPECT_EQ((std::vector<std::string>{"None", "KVX ZV 0100", "KVX ZVX"}), view.Control(kIdcDeviceList).items);
    EXPECT_EQ(0, view.Control(kIdcDeviceList).iSelected);
    EXPECT_EQ("Select Bluetooth Device", view.Control(kIdcSelectLabel).sText);
    // Index 2 is "KVX ZVX", counted with "None" at 0. What gets stored is the name, a comma and
    // the port, without spaces.
    view.Select(kIdcDeviceList, 2);
    view.Click(kIdOk);
    EXPECT_EQ((std::vector<std::string>{"KVX ZVX,COM21"}), services.btCommPortWrites);
}

TEST(SelectDeviceDlg, StoredValuePreselectsItsAdapterWhileItIsPaired)
{
    struct SCase {
        std::optional<std::string> stored;
        int iSelected;
    };
    // The list is "None", "KVX ZV 0100", "KVX ZV 0200", so a stored 0200 gives index 2. An absent
    // value, "None" and a name without a paired port fall back to 0.
    const SCase cases[] = {
        {std::nullopt, 0},
        {std::string("None"), 0},
        {std::string("KVX ZV 0200,COM11"), 2},
        {std::string("KVX ZV 0200,COM99"), 2},  // the name decides, not the port
        {std::string("KVX ZV 0300,COM12"), 0},  // no longer paired
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        CFakeConfigServices services;
        services.btCommPort = c.stored;
        services.ports = {PairedAdapter("KVX ZV 0100", "COM10"), PairedAdapter("KVX ZV 0200", "COM11")};
        SFakeDialogHost host;
        SelectDeviceDlg dialog(services);
        CFakeDialogView view(host, dialog);
        EXPECT_EQ(c.iSelected, view.Control(kIdcDeviceList).iSelected);
    }
}

TEST(SelectDeviceDlg, OkStoresTheChoiceTwiceAndCancelNothing)
{
    struct SCase {
        int iSelect;
        const char* pszChosen;
        const char* pszStored;
    };
    const SCase cases[] = {
        {1, "KVX ZV 0100", "KVX ZV 0100,COM10"},
        {0, "None", "None"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszStored);
        CFakeConfigServices services;
        services.ports = {PairedAdapter("KVX ZV 0100", "COM10")};
        SFakeDialogHost host;
        SelectDeviceDlg dialog(services);
        {
            // The inner block destroys the cancelled view before a second one is attached to the
            // same dialog object.
            CFakeDialogView view(host, dialog);
            view.Select(kIdcDeviceList, c.iSelect);
            view.Click(kIdCancel);
            EXPECT_EQ(kIdCancel, view.Result());
        }
        // These checks have to come before the OK round, since the write logs keep growing and
        // would then hold its entries too.
        EXPECT_TRUE(services.btCommPortWrites.empty());
        EXPECT_TRUE(services.deviceInformationWrites.empty());
        CFakeDialogView view(host, dialog);
        view.Select(kIdcDeviceList, c.iSelect);
        view.Click(kIdOk);
        EXPECT_EQ(kIdOk, view.Result());
        // ChosenText() is the bare list text, while the stored value also carries the port. For
        // "None" both are the same, with no comma added.
        EXPECT_EQ(c.pszChosen, dialog.ChosenText());
        EXPECT_EQ((std::vector<std::string>{c.pszStored}), services.btCommPortWrites);
        EXPECT_EQ((std::vector<std::string>{c.pszStored}), services.deviceInformationWrites);
    }
}

TEST(SelectDeviceDlg, ChosenTextKeepsAtMost127Characters)
{
    CFakeConfigServices services;
    // 7 characters of prefix and 150 letters make 157, so the cut at 127 keeps the prefix and 120
    // letters.
    const std::string sLong = "KVX ZV " + std::string(150, 'A');
    services.ports = {PairedAdapter(sLong, "COM4")};
    SFakeDialogHost host;
    SelectDeviceDlg dialog(services);
    CFakeDialogView view(host, dialog);
    view.Select(kIdcDeviceList, 1);
    view.Click(kIdOk);
    EXPECT_EQ(sLong.substr(0, 127), dialog.ChosenText());
    // The port is added after the cut and is not shortened itself: 127 characters plus ",COM4"
    // give 132.
    EXPECT_EQ((std::vector<std::string>{sLong.substr(0, 127) + ",COM4"}), services.btCommPortWrites);
}

TEST(SelectDeviceDlg, AdapterNameIsTheTextBeforeTheLastComma)
{
    EXPECT_EQ("KVX ZV 1", BtCommPortName("KVX ZV 1,COM3"));
    // Splitting at the first comma would return "KVX ZV" here and lose part of the name.
    EXPECT_EQ("KVX ZV, 1", BtCommPortName("KVX ZV, 1,COM3"));
    // Without a comma the whole text is the name; with nothing before the comma, as in the next
    // line, the name is empty.
    EXPECT_EQ("None", BtCommPortName("None"));
    EXPECT_EQ("", BtCommPortName(",COM3"));
}
