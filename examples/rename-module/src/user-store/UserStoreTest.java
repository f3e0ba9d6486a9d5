class UserStoreTest {
  UserStore store = new UserStore();
}
