// Hunts the first non-finite value of a training run: trains an AM3 model on
// a pair folder with the basic loss as the run does, checks the loss and
// every gradient after each batch, and at the first non-finite one replays
// that batch from the weights before it, stage by stage, printing which
// stage outputs and gradients are not finite. Saves those weights and the
// batch (torch::save) so the failure can be replayed alone. Every 50 epochs
// it prints the mean loss and the range of each stage's output on one batch.
//   nan_hunt FOLDER [--epochs N] [--lr X] [--save FILE] [--written-asinh 1]

#include <torch/torch.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "trainer/audio_dataset.h"
#include "trainer/cpu_training.h"
#include "trainer/elementwise_stages.h"
#include "trainer/fir_filter.h"
#include "trainer/fused_gru.h"
#include "trainer/losses.h"
#include "trainer/network.h"
#include "trainer/run_context.h"
#include "trainer/training_pair.h"

namespace
{

bool finite(const torch::Tensor& t)
{
    return !t.defined() || torch::isfinite(t).all().item<bool>();
}

void describe(const std::string& name, const torch::Tensor& t)
{
    if (!t.defined())
    {
        std::cout << "  " << name << ": undefined\n";
        return;
    }
    const auto bad = torch::logical_not(torch::isfinite(t));
    const auto f = t.masked_fill(bad, 0);
    std::cout << "  " << name << " " << t.sizes() << ": " << bad.sum().item<int64_t>()
              << " non-finite, finite |max| " << f.abs().max().item<float>() << "\n";
}

// The network's forward pass stage by stage, keeping every intermediate.
struct Stages
{
    std::vector<std::pair<std::string, torch::Tensor>> values;
    torch::Tensor loss;
};

// With writtenAsinh, the asinh stage is log(x + sqrt(x x + 1)) as written, in
// libtorch operations: what the trainer computed before it worked on |x|.
bool writtenAsinh = false;

Stages replay(drux::RNN& net, const torch::Tensor& data, const torch::Tensor& target,
              bool libtorchGru = false)
{
    Stages s;
    auto keep = [&](const std::string& name, torch::Tensor t)
    {
        if (t.requires_grad())
        {
            t.retain_grad();
        }
        s.values.emplace_back(name, t);
        return t;
    };
    auto c = keep("cnn", drux::firFilter(data, net.cnn->weight));
    auto p = keep("c0*c1+c2", drux::channelProductSum(c));
    auto f = keep("fir1", drux::firFilter(p, net.fir1->weight));
    auto a = keep("asinh", writtenAsinh ? torch::log(f + torch::sqrt(f * f + 1))
                                        : drux::inverseHyperbolicSine(f));
    const auto w = net.rnn->all_weights();
    auto h0 = torch::zeros({1, a.size(0), 16});
    torch::Tensor sequence;
    if (libtorchGru)
    {
        auto r = net.rnn(a.transpose(1, 2), h0);
        sequence = net.ln(std::get<0>(r));
    }
    else
    {
        sequence =
            (w.size() == 4
                 ? drux::fusedGru(a.transpose(1, 2), h0, w[0], w[1], net.ln->weight, w[2], w[3])
                 : drux::fusedGru(a.transpose(1, 2), h0, w[0], w[1], net.ln->weight))
                .first;
    }
    auto gy = keep("gru+ln", sequence);
    auto o = keep("fir2", drux::firFilter(gy.transpose(1, 2), net.fir2->weight));
    s.loss = drux::basicLoss(o, target);
    return s;
}

// Replays one batch from the given weights, stage by stage, with the fused
// GRU and with libtorch's, and prints what is not finite.
void report(const std::vector<torch::Tensor>& before, const torch::Tensor& data,
            const torch::Tensor& target)
{
    struct Batch
    {
        torch::Tensor data;
        torch::Tensor target;
    } batch{data, target};
    // Replay from the weights before the step.
    drux::RNN fresh(false, halvex::TrainMode::Am3);
    {
        torch::NoGradGuard guard;
        auto ps = fresh.parameters();
        for (size_t i = 0; i < ps.size(); ++i)
        {
            ps[i].copy_(before[i]);
        }
    }
    Stages s = replay(fresh, batch.data, batch.target);
    std::cout << " replay loss " << s.loss.item<float>() << "\n forward:\n";
    for (auto& v : s.values)
    {
        describe(v.first, v.second);
    }
    s.loss.backward();
    std::cout << " backward (gradients of the stage outputs):\n";
    for (auto& v : s.values)
    {
        describe(v.first, v.second.grad());
    }
    for (const auto& p : fresh.named_parameters())
    {
        describe("grad " + p.key(), p.value().grad());
    }
    {
        // Where the GRU's input gradient is largest: which row, which steps,
        // and what the GRU saw there.
        const torch::Tensor a = s.values[3].second.detach().squeeze(1);
        const torch::Tensor g = s.values[3].second.grad().squeeze(1);
        const torch::Tensor rowMax = std::get<0>(g.abs().max(1));
        const int64_t row = rowMax.argmax().item<int64_t>();
        const torch::Tensor big = (g[row].abs() > 1e10).nonzero();
        std::cout << "  rows with |dx| > 1e10: " << (rowMax > 1e10).sum().item<int64_t>()
                  << "; row " << row << ": " << big.numel() << " steps";
        if (big.numel() > 0)
        {
            std::cout << " from " << big.min().item<int64_t>() << " to "
                      << big.max().item<int64_t>();
        }
        std::cout << "; its GRU input: " << (a[row] == 0).sum().item<int64_t>()
                  << " exact zeros, |max| over steps 0..300 "
                  << a[row].slice(0, 0, 300).abs().max().item<float>() << ", whole |max| "
                  << a[row].abs().max().item<float>() << "\n";
        const auto w = before[3]; // weight_hh
        const torch::Tensor whn = w.slice(0, 32, 48);
        const torch::Tensor jac = 0.5 * torch::eye(16) + 0.25 * whn.t();
        std::cout
            << "  spectral radius of 0.5 I + 0.25 W_hn^T (the step Jacobian at the zero state): "
            << torch::abs(torch::linalg::eigvals(jac)).max().item<float>() << "\n";
    }
    std::vector<torch::Tensor> fusedGrads;
    for (const auto& p : fresh.parameters())
    {
        fusedGrads.push_back(p.grad().clone());
    }
    // The same batch and weights through libtorch's own GRU.
    fresh.zero_grad();
    Stages t = replay(fresh, batch.data, batch.target, true);
    std::cout << " libtorch GRU: loss " << t.loss.item<float>() << "\n";
    t.loss.backward();
    for (auto& v : t.values)
    {
        describe(v.first, v.second.grad());
    }
    {
        auto ps = fresh.named_parameters();
        for (size_t i = 0; i < ps.size(); ++i)
        {
            const auto& g = ps[i].value().grad();
            describe("libtorch grad " + ps[i].key(), g);
            const auto both = torch::isfinite(g) & torch::isfinite(fusedGrads[i]);
            if (both.any().item<bool>())
            {
                std::cout << "    largest difference where both finite: "
                          << (g - fusedGrads[i]).masked_fill(~both, 0).abs().max().item<float>()
                          << " of |max| " << g.masked_fill(~both, 0).abs().max().item<float>()
                          << "\n";
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: nan_hunt FOLDER [--epochs N] [--lr X] [--save FILE]\n";
        return 2;
    }
    std::string folder = argv[1];
    int epochs = 3000;
    double lr = 0.001;
    std::string saveFile = "nan_state.pt";
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string a = argv[i];
        if (a == "--epochs")
        {
            epochs = std::atoi(argv[i + 1]);
        }
        else if (a == "--lr")
        {
            lr = std::atof(argv[i + 1]);
        }
        else if (a == "--written-asinh")
        {
            writtenAsinh = std::atoi(argv[i + 1]) != 0;
        }
        else if (a == "--save")
        {
            saveFile = argv[i + 1];
        }
    }

    if (folder == "--replay")
    {
        std::vector<torch::Tensor> state;
        torch::load(state, argv[2]);
        const torch::Tensor target = state.back();
        state.pop_back();
        const torch::Tensor data = state.back();
        state.pop_back();
        drux::prepareCpuTraining();
        report(state, data, target);
        return 0;
    }
    drux::RunContext run(folder, halvex::TrainMode::Am3);
    const drux::TrainingPair pair = drux::loadTrainingPair(run.files, 0);
    std::cout << pair.summary << pair.error << std::flush;
    if (!pair.usable())
    {
        return 1;
    }
    drux::prepareCpuTraining();
    drux::RNN net(false, halvex::TrainMode::Am3);
    torch::optim::AdamW optimizer(net.parameters(), torch::optim::AdamWOptions(lr));
    drux::AudioDataset examples(pair.input.data(), pair.target.data(), pair.blockCount,
                                net.receptiveField, false);
    auto loader = drux::makeTrainingLoader(std::move(examples), 256);
    const auto named = net.named_parameters();
    torch::Tensor lastData;
    torch::Tensor lastTarget;

    for (int epoch = 0; epoch < epochs; ++epoch)
    {
        float sum = 0;
        int batches = 0;
        for (auto& batch : *loader)
        {
            std::vector<torch::Tensor> before;
            for (const auto& p : net.parameters())
            {
                before.push_back(p.detach().clone());
            }
            auto loss = writtenAsinh ? replay(net, batch.data, batch.target).loss
                                     : drux::basicLoss(net.forward(batch.data), batch.target);
            optimizer.zero_grad();
            loss.backward();
            bool bad = !finite(loss);
            for (const auto& p : named)
            {
                bad = bad || !finite(p.value().grad());
            }
            if (bad)
            {
                std::cout << "\nfirst non-finite: epoch " << epoch + 1 << ", batch " << batches
                          << ", loss " << loss.item<float>() << "\n";
                for (const auto& p : named)
                {
                    describe("grad " + p.key(), p.value().grad());
                }
                report(before, batch.data, batch.target);
                std::vector<torch::Tensor> state = before;
                state.push_back(batch.data);
                state.push_back(batch.target);
                torch::save(state, saveFile);
                std::cout << "saved weights and batch to " << saveFile << "\n";
                return 3;
            }
            optimizer.step();
            lastData = batch.data;
            lastTarget = batch.target;
            sum += loss.item<float>();
            ++batches;
        }
        if (epoch % 50 == 0)
        {
            // The last batch of the epoch: drawing another one from the
            // loader would change the run's random order.
            std::cout << "epoch " << epoch + 1 << " mean " << sum / batches;
            torch::NoGradGuard guard;
            Stages s = replay(net, lastData, lastTarget);
            for (auto& v : s.values)
            {
                std::cout << " | " << v.first << " " << v.second.min().item<float>() << ".."
                          << v.second.max().item<float>();
            }
            std::cout << std::endl;
        }
    }
    std::cout << "no non-finite value in " << epochs << " epochs\n";
    return 0;
}
