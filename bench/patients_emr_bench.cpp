// Two halves.
// The patient search's result list loaded by scrolling: 1,000 patients arriving as 50
// pages of 20, each page put into the list's model, the list scrolled to its end and
// painted; the frame time of each page (p50, p99 in ms as counters) beside a bare
// QListView over a QStringListModel growing the same way. ORVO_BENCH_PATIENT_PAGES scales
// it for the smoke. Five rounds, so the p99 is not one scheduling hiccup of a busy machine.
// The EMR search: 20 patients (ORVO_BENCH_EMR_PATIENTS) found by last name at the stand-in,
// its reply encrypted for the user's key and compressed; from the search's start to the
// results list painted, beside a pipeline of curl fetching the same request, `openssl
// pkeyutl` decrypting each RSA block and python3's zlib inflating the list, run alternately
// in one benchmark; the longest interface-thread gap while the client searches as well.
#include "api/apis/auth_api.h"
#include "api/networking/networking.h"
#include "features/ombrix/patients/patients_search_result.h"
#include "features/visit_path/emr/emr_patients_cubit.h"
#include "features/visit_path/emr/emr_search_screens.h"
#include "foundation/crypto/crypto_util.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/smoke.h"
#include "ui/navigation/navigator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using namespace orvo;

constexpr int kPageSize = 20;

int pageCount() {
    const int value = qEnvironmentVariableIntValue("ORVO_BENCH_PATIENT_PAGES");
    return value > 0 ? value : 50;
}

VcPatient patientAt(int i) {
    VcPatient p;
    p.set_id(quint32(100000 + i));
    p.set_first_name("Ana");
    p.set_last_name(QStringLiteral("Lopez %1").arg(i).toStdString());
    p.set_email(QStringLiteral("ana.%1@example.org").arg(i).toStdString());
    p.set_mobile_number("+15550100200");
    return p;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

std::unique_ptr<QListView> shownView() {
    auto view = std::make_unique<QListView>();
    view->resize(420, 760);
    view->show();
    QApplication::processEvents();
    return view;
}

void BM_PatientsLoadedByScrolling(benchmark::State& state) {
    std::vector<double> frames;
    for (auto _ : state) {
        auto view = shownView();
        // As the search's own list: its row delegate and spacing.
        view->setSpacing(4);
        view->setItemDelegate(new PatientRowDelegate(view.get()));
        auto* model = new PatientsListModel(view.get());
        view->setModel(model);
        std::vector<VcPatient> patients;
        for (int page = 0; page < pageCount(); ++page) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < kPageSize; ++i) {
                patients.push_back(patientAt(page * kPageSize + i));
            }
            model->setPatients(patients);
            view->scrollToBottom();
            view->viewport()->repaint();
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["p50_ms"] = percentile(frames, 0.5);
    state.counters["p99_ms"] = percentile(frames, 0.99);
}
BENCHMARK(BM_PatientsLoadedByScrolling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BareListGrowingByPages(benchmark::State& state) {
    std::vector<double> frames;
    for (auto _ : state) {
        auto view = shownView();
        auto* model = new QStringListModel(view.get());
        view->setModel(model);
        for (int page = 0; page < pageCount(); ++page) {
            QElapsedTimer timer;
            timer.start();
            const int at = model->rowCount();
            model->insertRows(at, kPageSize);
            for (int i = 0; i < kPageSize; ++i) {
                model->setData(model->index(at + i), QStringLiteral("Ana Lopez %1").arg(at + i));
            }
            view->scrollToBottom();
            view->viewport()->repaint();
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["p50_ms"] = percentile(frames, 0.5);
    state.counters["p99_ms"] = percentile(frames, 0.99);
}
BENCHMARK(BM_BareListGrowingByPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

constexpr qint64 kEmrAccount = 1002; // the stand-in answers EMR searches for this seeded key

int emrPatients() {
    const int value = qEnvironmentVariableIntValue("ORVO_BENCH_EMR_PATIENTS");
    return value > 0 ? value : 20;
}

// The stand-in with the EMR's patients, alice signed in with her key pair, and what the
// pipeline needs: her access token, her private key as a file and the request's address.
class EmrWorld {
public:
    EmrWorld() {
        service = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        auto anonymous = Networking::fromBaseUrl(service->baseUrl(), std::nullopt, DeviceInfo{});
        const test::EngineAccount alice = test::alice();
        token = QCoro::waitFor(AuthAPI::signIn(std::nullopt, std::nullopt, QString(), alice.identifier,
                                               std::nullopt, alice.password, QString(), anonymous))
                    .accessToken;
        QCoro::waitFor(test::signInAccount(service->baseUrl(), alice));
        keyPath = dir.filePath(QStringLiteral("key.pem"));
        QFile key(keyPath);
        if (!key.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("cannot write the key file");
        }
        key.write(CryptoUtil::instance()->privateKeyPem().toUtf8());
        key.close();
        Json patients = Json::array();
        for (int i = 0; i < emrPatients(); ++i) {
            const std::string id = "p-" + std::to_string(1000 + i);
            patients.push_back(Json{
                {"resourceType", "Patient"},
                {"gender", "unknown"},
                {"id", id},
                {"birthDate", "1980-04-02"},
                {"identifier",
                 Json::array(
                     {Json{{"system", "urn:HL7:v2:MRN"},
                           {"value", "MRN-" + id},
                           {"type", {{"coding", Json::array({Json{{"system", "v2"}, {"code", "MR"}}})}}}}})},
                {"name", Json::array({Json{{"given", Json::array({"Ana " + std::to_string(i)})},
                                           {"family", Json::array({"Lopez"})}}})}});
        }
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/emr/seed"),
                         Json{{"patients", patients}});
        user.orvoId = alice.id;
        user.email = alice.identifier;
        user.password = alice.password;
        // Built by concatenation: the escapes ("%2B", "%5B") must not meet QString::arg.
        url =
            service->baseUrl() + QStringLiteral("/patients/search?search_uuid=bench&password=") +
            QString::fromLatin1(alice.password.toUtf8().toBase64().toPercentEncoding()) +
            QStringLiteral("&search_by%5Blast_name%5D=Lopez&content_type=encrypted%2Bzlib&pellary_orvo_id=") +
            QString::number(kEmrAccount) + QStringLiteral("&page=1&per_page=20");
        script = dir.filePath(QStringLiteral("pipeline.py"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("cannot write the pipeline");
        }
        file.write(R"(import base64, json, subprocess, sys, zlib
url, token, key, ca = sys.argv[1:5]
body = json.loads(subprocess.run(["curl", "-sS", "--fail", "--cacert", ca, "-H", "Authorization: Bearer " + token, url],
                                 capture_output=True, check=True).stdout)
cipher = base64.b64decode(body["content"])
size = 256
plain = b"".join(subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key, "-pkeyopt", "rsa_padding_mode:pkcs1"],
                                input=cipher[i:i + size], capture_output=True, check=True).stdout
                 for i in range(0, len(cipher), size))
print(len(json.loads(zlib.decompress(plain))))
)");
    }
    ~EmrWorld() {
        CryptoUtil::reset();
        Networking::destroy();
    }

    std::unique_ptr<test::LocalService> service;
    QTemporaryDir dir;
    QString token;
    QString keyPath;
    QString url;
    QString script;
    AppUserEntity user;
};

std::unique_ptr<EmrWorld>& emrWorld() {
    static std::unique_ptr<EmrWorld> world;
    if (!world) {
        world = std::make_unique<EmrWorld>();
    }
    return world;
}

EmrPatientsDependencies emrDependencies() {
    EmrPatientsDependencies d;
    d.activeTargets = []() -> QCoro::Task<QList<PellaryDetails>> {
        co_return QList<PellaryDetails>{PellaryDetails{QStringLiteral("EMR"), kEmrAccount}};
    };
    d.rememberedDefault = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    d.askRetryUpload = []() -> QCoro::Task<bool> { co_return false; };
    // A failed search answers false; the benchmark stops on it.
    d.alert = [](QString, QString) -> QCoro::Task<> { co_return; };
    return d;
}

void BM_EmrSearchBesideCurlOpensslZlib(benchmark::State& state) {
    EmrWorld& world = *emrWorld();
    QWidget window;
    auto* pages = new QStackedWidget(&window);
    window.resize(420, 760);
    pages->resize(window.size());
    Navigator navigator(&window, pages);
    window.show();
    std::vector<double> client;
    std::vector<double> pipeline;
    double longestGap = 0;
    for (auto _ : state) {
        auto cubit =
            std::make_unique<EmrPatientsCubit>(world.user, MediaFileEntity{}, true, false, emrDependencies());
        QCoro::waitFor(cubit->load());
        cubit->setFormValue(SearchPatientsCriteria::lastName, QStringLiteral("Lopez"));
        auto* results = new EmrSearchResults(navigator, *cubit, pages);
        pages->addWidget(results);
        pages->setCurrentWidget(results);
        QApplication::processEvents();
        // The interface thread's longest pause while the client searches.
        QElapsedTimer ticks;
        ticks.start();
        qint64 last = 0;
        double gap = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = ticks.nsecsElapsed();
            gap = std::max(gap, double(now - last) / 1e6);
            last = now;
        });
        probe.start();
        QElapsedTimer timer;
        timer.start();
        const bool found = QCoro::waitFor(cubit->search());
        while (results->list()->model()->rowCount() < emrPatients()) {
            QApplication::processEvents();
        }
        results->list()->viewport()->repaint();
        client.push_back(double(timer.nsecsElapsed()) / 1e6);
        probe.stop();
        longestGap = std::max(longestGap, gap);
        if (!found) {
            state.SkipWithError("the client's search failed");
            return;
        }
        pages->removeWidget(results);
        delete results;
        cubit.reset();

        QElapsedTimer peer;
        peer.start();
        QProcess python;
        python.start(QStringLiteral("python3"), {world.script, world.url, world.token, world.keyPath,
                                                 world.service->caCertificatePath()});
        python.waitForFinished(60000);
        pipeline.push_back(double(peer.nsecsElapsed()) / 1e6);
        if (python.exitCode() != 0 ||
            QString::fromLatin1(python.readAllStandardOutput()).trimmed().toInt() != emrPatients()) {
            state.SkipWithError(
                ("the pipeline failed: " + python.readAllStandardError().toStdString()).c_str());
            return;
        }
    }
    const double clientP50 = percentile(client, 0.5);
    const double pipelineP50 = percentile(pipeline, 0.5);
    state.counters["client_p50_ms"] = clientP50;
    state.counters["pipeline_p50_ms"] = pipelineP50;
    state.counters["ratio_p50"] = pipelineP50 > 0 ? clientP50 / pipelineP50 : 0;
    state.counters["longest_ui_gap_ms"] = longestGap;
}
BENCHMARK(BM_EmrSearchBesideCurlOpensslZlib)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(orvo::bench::fullOrSmoke(15, 2));

// The process's first painted text loads fonts and fills glyph caches; that is paid once by
// whichever list paints first, so both lists are measured after it.
void warmUp() {
    auto view = shownView();
    auto* model = new PatientsListModel(view.get());
    view->setItemDelegate(new PatientRowDelegate(view.get()));
    view->setModel(model);
    std::vector<VcPatient> patients;
    for (int i = 0; i < kPageSize; ++i) {
        patients.push_back(patientAt(i));
    }
    model->setPatients(patients);
    view->viewport()->repaint();
    auto bare = shownView();
    bare->setModel(new QStringListModel({QStringLiteral("Ana Lopez 0")}, bare.get()));
    bare->viewport()->repaint();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    warmUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    emrWorld().reset();
    return 0;
}
