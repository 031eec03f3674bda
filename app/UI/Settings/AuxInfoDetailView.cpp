/*
 * Fills a detail page for one service from the texts it is given, a green header above a
 * secondary-toned description, all in the constructor and with no later updates.
 */
#include "app/UI/Settings/AuxInfoDetailView.hpp"

#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/ServiceComponents.hpp"

#include <QVBoxLayout>

namespace quillora::app {

AuxInfoDetailView::AuxInfoDetailView(const std::string& serviceID, const QString& title,
                                     const QString& badge, const QString& body, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("auxInfoDetail"));
    QVBoxLayout* column = makeDetailColumn(this, 12);
    column->addWidget(detailHeader(serviceID, title, badge, ServiceColour::green));
    QLabel* text =
        mainview::makeLabel(this, body, mainview::TextStyle::callout, mainview::Level::secondary);
    // The name lets the label be found with findChild(), as no member keeps a pointer to it.
    text->setObjectName(QStringLiteral("serviceDescription"));
    column->addWidget(text);
}

} // namespace quillora::app
