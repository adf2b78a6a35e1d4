#include "editor/kestra_von_param.h"

namespace halvex
{

KestraVonParam::KestraVonParam(CUSBConnect*)
{
}

KestraVonParam::~KestraVonParam() = default;

} // namespace halvex
