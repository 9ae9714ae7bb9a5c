// Coroutine returns that would move a value that outlives the coroutine.
static QString s_fileScope;

Task<QString> DemoCubit::member() {
    co_return m_name;
}

Task<QString> DemoCubit::throughThis() {
    co_return *this->m_cached;
}

Task<QString> DemoCubit::fileStatic() {
    co_return s_fileScope;
}

Task<QString> DemoCubit::localStatic() {
    static QString kept;
    co_return kept;
}

Task<QString> DemoCubit::kept() {
    co_return *storedName();
}

Task<QString> DemoCubit::reference() {
    std::optional<QString>& held = cache();
    co_return *held;
}

Task<QString> DemoCubit::element(QString key) {
    auto it = m_names.find(key);
    co_return *it;
}

// Copies, the coroutine's own values and constants.
Task<QString> DemoCubit::clean(QString key) {
    std::optional<QString> local = co_await load();
    // constFind() gives a const iterator, so the returned value is const and has to be copied; the
    // map keeps its own.
    if (const auto it = m_names.constFind(key); it != m_names.constEnd()) {
        co_return *it;
    }
    if (key.isEmpty()) {
        // The explicit QString makes a temporary, so only that copy is moved out and m_name stays
        // whole.
        co_return QString(m_name);
    }
    if (local) {
        co_return *local;
    }
    co_return std::nullopt;
}

Task<QString> DemoCubit::sameNameAsAnotherFunctionsStatic() {
    // This kept is a local copy that ends with the coroutine, although localStatic() has a static
    // of the same name.
    QString kept = m_name;
    co_return kept;
}

Task<QString> DemoCubit::memberField() {
    co_return m_state.name;
}

Task<QString> DemoCubit::heldReference(bool shared) {
    // A const reference cannot be moved from, so returning it copies m_name.
    const QString& copied = m_name;
    if (shared) {
        co_return copied;
    }
    QString& moved = m_name;
    co_return moved;
}
