#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace nam
{

// Cursor over a model's flat weight array: hands out values in order and
// never reads past the end (a short array is a bug in the caller's count check).
class WeightReader
{
public:
    explicit WeightReader(const std::vector<float>& weights)
        : data(weights.data()), size(weights.size())
    {
    }

    float next()
    {
        if (position >= size)
            throw std::runtime_error("Weight array ended before the model was complete");
        return data[position++];
    }

    size_t consumed() const
    {
        return position;
    }

    size_t remaining() const
    {
        return size - position;
    }

private:
    const float* data;
    size_t size;
    size_t position = 0;
};

} // namespace nam
