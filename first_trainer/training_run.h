#pragma once

#include <cstdint>
#include <string>

namespace morvik
{

// Accuracy of an epoch: 0 when the mean loss is above 1 or not a number,
// else the integer part of (1 - mean) x 100 in single precision.
uint8_t accuracyByte(float meanLoss);

// Whether epoch index e (from 0) saves the weights: every 20th index, and
// only with a non-zero accuracy.
bool saveDueAfterEpoch(int32_t epochIndex, uint8_t accuracy);

// The whole run: echo, training pair, device, network, resume from
// <folder>/<trainName>.am2, the AdamW epochs with their console lines and the
// saves. 0 when the run finished, -1 when the training pair is unusable, the
// loss stopped being a finite number or the weights file could not be
// written. Once the network is built, the last line says where the weights
// are or why none were saved.
int32_t runTraining(const std::string& folder, int32_t batchSize, int32_t epochs, int32_t delay,
                    double learningRate);

} // namespace morvik
