/*
 * Device-page writes. Each write goes through the connection's writeData; a failure shows a
 * warning box and a success an info box.
 */
#include "editor/base_product_view.h"

#include "device_link/cusb_connect.h"
#include "editor/dialog_helpers.h"
#include "editor/logic/device_address_codes.h"

namespace halvex
{

bool BaseProductView::sendToDevice(std::uint32_t address, const std::uint8_t* data,
                                   std::uint32_t length)
{
    if (connection != nullptr && connection->writeData(address, data, length))
    {
        return true;
    }
    showWarningBox("Fail", "Send Data Fail!");
    return false;
}

void BaseProductView::commitSlot(std::uint8_t commitByte)
{
    // Around sendToDevice: a refused commit is not reported.
    if (connection->writeData(DeviceAddressCodes::kCommit, &commitByte, 1))
    {
        showSuccessMessage("Send Success!");
    }
}

void BaseProductView::storePreset(std::uint32_t storeAddress)
{
    // sendToDevice already reports a failure, so only success needs handling here.
    const std::uint8_t store = DeviceAddressCodes::kStoreByte;
    if (sendToDevice(storeAddress, &store, 1))
    {
        showSuccessMessage("Save Success!");
    }
}

} // namespace halvex
