// PassThruClose tears the device down once the id is right, reachable or not.
#include <gtest/gtest.h>

#include "J2534TestSupport.h"
#include "j2534/Globals.h"
#include "j2534/J2534Main.h"
#include "j2534/LastError.h"
#include "platform/SharedFlag.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"

namespace {

// Runs PassThruClose against a heap-allocated fake device that reports its own destruction, once
// while connected and once while not. The destructor writes to a bool owned by the test, so the
// deletion can still be seen after the object is gone. Each round installs the device, its id and
// the shared open flag by hand, then tries a wrong id before the right one.
class CTrackedDevice : public kvxtest::CFakeDevice {
public:
    explicit CTrackedDevice(bool& bDeleted) : m_bDeleted(bDeleted) {}
    ~CTrackedDevice() override { m_bDeleted = true; }

private:
    bool& m_bDeleted;
};

TEST(PassThruCloseTest, ClosesAndDeletesTheDeviceEvenWhenItIsUnreachable)
{
    j2534test::CTestEnvironment env;
    const struct {
        bool bConnected;
        uint32_t ulStatus;
    } kCases[] = {{true, STATUS_NOERROR}, {false, ERR_DEVICE_NOT_CONNECTED}};
    for (const auto& c : kCases) {
        bool bDeleted = false;
        bool bClosed = false;
        auto* pDevice = new CTrackedDevice(bDeleted);
        pDevice->SetBoolResult("vIsDeviceConnected", c.bConnected);
        pDevice->SetHook("vCloseDevice", [&](kvxtest::SDeviceCall&) {
            bClosed = true;
            return 0u;
        });
        // The test never deletes the device itself; the close with the right id has to do it,
        // which is why the object comes from new.
        g_pDevice = pDevice;
        g_ulLastDeviceID = 101;
        ASSERT_TRUE(DeviceOpenFlag().Set(1));

        EXPECT_STATUS(ERR_INVALID_DEVICE_ID, PassThruClose(102)) << "another id";
        EXPECT_FALSE(bDeleted);
        EXPECT_STATUS(c.ulStatus, PassThruClose(101));
        EXPECT_TRUE(bClosed);
        EXPECT_TRUE(bDeleted);
        EXPECT_EQ(g_pDevice, nullptr);
        EXPECT_EQ(DeviceOpenFlag().Get(), 0) << "the shared flag is cleared";
        char szText[80] = {0};
        ASSERT_STATUS(STATUS_NOERROR, PassThruGetLastError(szText));
        EXPECT_STREQ(szText, GetStatusText(c.ulStatus));
        // g_ulLastDeviceID still holds 101 here, so a matching id alone is not enough once
        // g_pDevice is null and the flag is cleared.
        EXPECT_STATUS(ERR_INVALID_DEVICE_ID, PassThruClose(101)) << "a closed id is never valid again";
        EXPECT_EQ(g_ulLastDeviceID, 101u);
    }
}

}  // namespace
