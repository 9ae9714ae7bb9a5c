#include "ui/navigation/navigator.h"

namespace orvo {

constexpr RouteName kDemoRoute{"DemoScreen"};

void openDemo(Navigator& navigator, QWidget* page, const QString& name) {
    navigator.push(RouteSettings{QStringLiteral("DemoScreen"), std::nullopt}, page);
    navigator.push(RouteSettings{QLatin1String("DemoWhoseNameRunsPastTheEndOfTheLine"),
                                 Json{{"first", "one"}, {"second", "two"}, {"third", "three"}}},
                   page);
    navigator.push(RouteSettings{"DemoBare", std::nullopt}, page);
    navigator.popUntilRouteName(QStringLiteral("DemoScreen"));
    if (navigator.top()->nameOrEmpty() == QStringLiteral("DemoScreen") ||
        navigator.top()->settings.name != QString::fromLatin1("DemoScreen")) {
        return;
    }
    // Through the route's one definition, or a name passed in: no fault. Nor is a string in
    // a comment: RouteSettings{QStringLiteral("DemoScreen")}.
    navigator.push(kDemoRoute.settings(), page);
    navigator.push(RouteSettings{name, std::nullopt}, page);
    navigator.popUntilRouteName(kDemoRoute.name());
    const QString text = QStringLiteral("RouteSettings{QStringLiteral(\"DemoScreen\")}");
}

} // namespace orvo
