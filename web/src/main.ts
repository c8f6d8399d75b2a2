import './startMark';
import { createApp } from 'vue';
import App from './App.vue';
import './styles/base.css';
import './styles/dialogs.css';
import './styles/settings.css';

createApp(App).mount('#app');
